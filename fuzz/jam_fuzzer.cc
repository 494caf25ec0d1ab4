// A JAM area as a broken tosser, a crash or a hostile hand may leave it,
// gone through as Kelvo goes through one (area_fuzz.h).
//
// Input: a flag byte (bit 0: scan under the lock; bit 1: upper-case file
// names, as some other writers leave them; bit 2: an echo area), a u16
// length and that many bytes of .jdx, a u16 length and that many bytes of
// .jdt, then the .jhr.
#include <algorithm>
#include <utility>
#include <vector>

#include "area_fuzz.h"
#include "fuzz_support.h"
#include "msgapi/jam_format.h"
#include "msgapi/msgapi.h"

namespace {

using Extent = std::pair<uint64_t, uint64_t>;  // [start, end)

bool overlapping(std::vector<Extent> extents) {
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].first < extents[i - 1].second) return true;
  return false;
}

// Whether the headers the index points to lie apart from one another, and
// their texts too: only then must writing one message leave the others as
// they were.
bool messages_apart(std::string_view index, std::string_view headers) {
  const auto* jhr = reinterpret_cast<const uint8_t*>(headers.data());
  const auto* jdx = reinterpret_cast<const uint8_t*>(index.data());
  std::vector<Extent> header_extents, text_extents;
  for (size_t at = 0; at + kJamIndexRecordSize <= index.size(); at += kJamIndexRecordSize) {
    JamIndexRecord record;
    if (!jam_decode_index_record(jdx + at, jdx + index.size(), &record).ok() || jam_index_record_empty(record))
      continue;
    JamMessageHeader header;
    if (record.header_offset >= headers.size() ||
        !jam_decode_message_header(jhr + record.header_offset, jhr + headers.size(), &header).ok())
      continue;
    header_extents.emplace_back(record.header_offset,
                                uint64_t{record.header_offset} + kJamMsgFixedSize + header.subfield_len);
    if (header.text_len > 0)
      text_extents.emplace_back(header.text_offset, uint64_t{header.text_offset} + header.text_len);
  }
  return !overlapping(header_extents) && !overlapping(text_extents);
}

// Whatever the writes did, the header block they leave still decodes, and
// a ModCounter that changed went forward.
void check_header_block_after_writes(const std::string& path, std::string_view before) {
  std::string after = fuzz_read_file(path);
  if (after == before) return;
  const auto* was = reinterpret_cast<const uint8_t*>(before.data());
  const auto* now = reinterpret_cast<const uint8_t*>(after.data());
  JamBaseHeader old_block, new_block;
  if (!jam_decode_base_header(was, was + before.size(), &old_block).ok()) return;
  FUZZ_CHECK(jam_decode_base_header(now, now + after.size(), &new_block).ok(),
             "the header block decodes after the writes");
  FUZZ_CHECK(new_block.base_msg_num == old_block.base_msg_num, "BaseMsgNum stays");
  FUZZ_CHECK(new_block.mod_counter != old_block.mod_counter, "a change advances ModCounter");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  uint8_t flags = in.byte();
  std::string_view index = in.bytes(in.u16());
  std::string_view texts = in.bytes(in.u16());
  std::string_view headers = in.take_rest();
  fuzz_scratch_reset();
  std::string base = fuzz_scratch_directory() + "/area";
  bool upper = (flags & 2) != 0;
  fuzz_write_file(base + (upper ? ".JDX" : ".jdx"), index);
  fuzz_write_file(base + (upper ? ".JDT" : ".jdt"), texts);
  fuzz_write_file(base + (upper ? ".JHR" : ".jhr"), headers);
  uint16_t type = (flags & 4) ? MSGTYPE_JAM | MSGTYPE_ECHO : MSGTYPE_JAM;
  // A SEEN-BY subfield of n bytes comes back as a line of n + 10.
  uint64_t stored = index.size() + texts.size() + headers.size();
  area_fuzz_run(HostileArea{base, type, stored + stored / 4, (flags & 1) != 0,
                            messages_apart(index, headers)});
  check_header_block_after_writes(base + (upper ? ".JHR" : ".jhr"), headers);
  return 0;
}
