// A Squish base as a broken tosser, a crash or a hostile hand may leave
// it, gone through as Kelvo goes through one (area_fuzz.h).
//
// Input: a flag byte (bit 0: scan under the lock; bit 1: upper-case file
// names, as some other writers leave them), a u16 length and that many
// bytes of .sqi, then the .sqd.
#include "area_fuzz.h"
#include "fuzz_support.h"
#include "msgapi/msgapi.h"

namespace {

// Known fault, left to strict mode: an append to a base whose next UMSGID
// is 0xFFFFFFFF wraps it to 0, and the base header no longer passes the
// checks of any Squish reader: the whole area is lost
// (fuzz/regressions/squish/). The field lies at offset 20 of the .sqd.
bool next_umsgid_used_up(std::string_view frames) {
  return frames.size() >= 24 && frames.substr(20, 4) == std::string_view("\xFF\xFF\xFF\xFF", 4);
}

}  // namespace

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
  bool writes = fuzz_strict() || !next_umsgid_used_up(frames);
  area_fuzz_run(HostileArea{base, MSGTYPE_SQUISH, index.size() + frames.size(), (flags & 1) != 0, writes});
  return 0;
}
