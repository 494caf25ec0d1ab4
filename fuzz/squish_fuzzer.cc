// A Squish base as a broken tosser, a crash or a hostile hand may leave
// it, gone through as Kelvo goes through one (area_fuzz.h).
//
// Input: a flag byte (bit 0: scan under the lock; bit 1: upper-case file
// names, as some other writers leave them), a u16 length and that many
// bytes of .sqi, then the .sqd.
#include <algorithm>
#include <utility>
#include <vector>

#include "area_fuzz.h"
#include "fuzz_support.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_format.h"

namespace {

// Known fault, left to strict mode: an append to a base whose next UMSGID
// is 0xFFFFFFFF wraps it to 0, and the base header no longer passes the
// checks of any Squish reader: the whole area is lost
// (fuzz/regressions/squish/). The field lies at offset 20 of the .sqd.
bool next_umsgid_used_up(std::string_view frames) {
  return frames.size() >= 24 && frames.substr(20, 4) == std::string_view("\xFF\xFF\xFF\xFF", 4);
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
  bool writes = fuzz_strict() || !next_umsgid_used_up(frames);
  area_fuzz_run(HostileArea{base, MSGTYPE_SQUISH, index.size() + frames.size(), (flags & 1) != 0, writes,
                            messages_apart(index, frames)});
  return 0;
}
