// A *.MSG directory as editors, tossers, crashes or a hostile hand may
// leave it, gone through as Kelvo goes through one (area_fuzz.h).
//
// Input: a flag byte (bit 0: echo area; bit 1: scan under the lock), then
// files, each a name byte (bits 0-6 the number, bit 7 an upper-case
// ".MSG"), a u16 length and that many bytes.
#include <filesystem>

#include "area_fuzz.h"
#include "fuzz_support.h"
#include "msgapi/msgapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  uint8_t flags = in.byte();
  fuzz_scratch_reset();
  std::string dir = fuzz_scratch_directory() + "/area";
  std::filesystem::create_directory(dir);
  uint64_t stored = 0;
  while (!in.rest.empty()) {
    uint8_t name = in.byte();
    std::string_view bytes = in.bytes(in.u16());
    std::string file = std::to_string(name & 0x7F) + ((name & 0x80) ? ".MSG" : ".msg");
    fuzz_write_file(dir + "/" + file, bytes);
    stored += bytes.size();
  }
  uint16_t type = (flags & 1) ? MSGTYPE_SDM | MSGTYPE_ECHO : MSGTYPE_SDM;
  area_fuzz_run(HostileArea{dir, type, stored, (flags & 2) != 0});
  return 0;
}
