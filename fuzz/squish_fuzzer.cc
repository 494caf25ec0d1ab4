// A Squish base as a broken tosser, a crash or a hostile hand may leave
// it, gone through as Kelvo goes through one (area_fuzz.h).
//
// Input: a flag byte (bit 0: scan under the lock; bit 1: upper-case file
// names, as some other writers leave them), a u16 length and that many
// bytes of .sqi, then the .sqd.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "area_fuzz.h"
#include "fuzz_support.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_format.h"

namespace {

// The uid counter as the base header holds it; none when the header does
// not pass the checks.
std::optional<uint32_t> header_uid(std::string_view frames) {
  const auto* data = reinterpret_cast<const uint8_t*>(frames.data());
  SquishBaseHeader header;
  if (!squish_decode_base_header(data, data + frames.size(), &header).ok()) return std::nullopt;
  return header.uid;
}

// Found by this target: an append to a base whose next UMSGID was
// 0xFFFFFFFF wrapped the counter to 0, and the header then failed the
// checks of every Squish reader: the whole area was lost
// (fuzz/regressions/squish/). Whatever the writes did, the header they
// leave passes the checks of a reader that adds uid + 1 in 32 bits.
void check_header_after_writes(const std::string& data_path, std::string_view frames_before) {
  std::string frames = fuzz_read_file(data_path);
  if (frames == frames_before) return;
  const auto* data = reinterpret_cast<const uint8_t*>(frames.data());
  SquishBaseHeader header;
  FUZZ_CHECK(squish_decode_base_header(data, data + frames.size(), &header).ok(),
             "the base header passes the checks after the writes");
  if (header_uid(frames_before) == header.uid) return;
  FUZZ_CHECK(header.uid <= kSquishLastUmsgid + 1, "the UMSGID counter never reaches 0xFFFFFFFF");
  FUZZ_CHECK(header.num_msg <= static_cast<uint32_t>(header.uid + 1), "num_msg <= uid + 1, in 32 bits");
}

// Whether the frames the index points to lie apart from one another, and
// apart from the link an append writes into the last frame (unless that is
// the frame's own header): only then must writing one message leave the
// others as they were.
bool messages_apart(std::string_view index, std::string_view frames) {
  const auto* data = reinterpret_cast<const uint8_t*>(frames.data());
  const uint8_t* end_of_frames = data + frames.size();
  SquishBaseHeader header;
  // A base header that fails the checks keeps the base from opening.
  if (!squish_decode_base_header(data, end_of_frames, &header).ok()) return true;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // [start, end) in the .sqd
  const auto* records = reinterpret_cast<const uint8_t*>(index.data());
  for (size_t at = 0; at + kSquishIndexRecordSize <= index.size(); at += kSquishIndexRecordSize) {
    SquishIndexRecord record;
    if (!squish_decode_index_record(records + at, records + index.size(), &record).ok()) continue;
    if (uint64_t{record.ofs} + kSquishFrameHeaderSize > frames.size()) continue;
    SquishFrameHeader frame;
    if (!squish_decode_frame_header(data + record.ofs, end_of_frames, &frame).ok()) continue;
    uint64_t end = uint64_t{record.ofs} + std::max<uint64_t>(kSquishFrameHeaderSize, header.sz_sqhdr + uint64_t{frame.msg_length});
    extents.emplace_back(record.ofs, end);
  }
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].first < extents[i - 1].second) return false;
  uint64_t link = uint64_t{header.last_frame} + 4;
  for (const auto& [start, end] : extents)
    if (link >= start && link < end && start != header.last_frame) return false;
  return true;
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
  area_fuzz_run(HostileArea{base, MSGTYPE_SQUISH, index.size() + frames.size(), (flags & 1) != 0,
                            messages_apart(index, frames)});
  check_header_after_writes(base + (upper ? ".SQD" : ".sqd"), frames);
  return 0;
}
