// A Squish base as a broken tosser, a crash or a hostile hand may leave
// it, gone through as Kelvo goes through one (area_fuzz.h).
//
// Input: a flag byte (bit 0: scan under the lock; bit 1: upper-case file
// names, as some other writers leave them), a u16 length and that many
// bytes of .sqi, then the .sqd.
#include "area_fuzz.h"
#include "fuzz_support.h"
#include "msgapi/msgapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  uint8_t flags = in.byte();
  std::string_view index = in.bytes(in.u16());
  std::string_view frames = in.take_rest();
  fuzz_scratch_reset();
  std::string base = fuzz_scratch_directory() + "/area";
  bool upper = (flags & 2) != 0;
  fuzz_write_file(base + (upper ? ".SQI" : ".sqi"), index);
  fuzz_write_file(base + (upper ? ".SQD" : ".sqd"), frames);
  area_fuzz_run(HostileArea{base, MSGTYPE_SQUISH, index.size() + frames.size(), (flags & 1) != 0});
  return 0;
}
