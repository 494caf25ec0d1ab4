#include "msgapi/testing/area_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "msgapi/le_coding.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/squish_format.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

namespace area_testing {

// The recipient, the addresses and the dates take no part in equality. Names and subjects are
// compared up to their NUL, so bytes after it do not count, whereas ctrl and text must match in
// full length.
bool operator==(const StoredMessage& a, const StoredMessage& b) {
  return a.number == b.number && std::memcmp(&a.header.attr, &b.header.attr, sizeof a.header.attr) == 0 &&
         std::strcmp(a.header.subj, b.header.subj) == 0 && std::strcmp(a.header.from, b.header.from) == 0 &&
         a.ctrl == b.ctrl && a.text == b.text;
}

std::optional<StoredMessage> read_message(HAREA area, uint32_t number, uint16_t mode) {
  HMSG m = MsgOpenMsg(area, mode, number);
  if (m == nullptr) return std::nullopt;
  StoredMessage s;
  s.number = number;
  s.ctrl.assign(MsgGetCtrlLen(m), '\0');
  s.text.assign(MsgGetTextLen(m), '\0');
  MsgReadMsg(m, &s.header, 0, static_cast<uint32_t>(s.text.size()), s.text.data(),
             static_cast<uint32_t>(s.ctrl.size()), s.ctrl.data());
  s.uid = MsgGetUid(m);
  EXPECT_EQ(MsgCloseMsg(m), 0);
  return s;
}

std::vector<StoredMessage> read_area(HAREA area) {
  std::vector<StoredMessage> messages;
  uint32_t high = MsgHighMsg(area);
  if (high == 0xFFFFFFFF) return messages;
  for (uint32_t n = 0; n <= high + 2; ++n)
    if (std::optional<StoredMessage> message = read_message(area, n)) messages.push_back(*message);
  return messages;
}

bool read_area_at(const std::string& path, uint16_t type, std::vector<StoredMessage>* out) {
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, type);
  if (area == nullptr) return false;
  *out = read_area(area);
  MsgCloseArea(area);
  return true;
}

std::vector<StoredMessage> read_area_with_api(const std::string& path, uint16_t type, uint16_t zone) {
  std::vector<StoredMessage> messages;
  MINF minf = {1, zone, 0};
  if (MsgOpenApi(&minf) != 0) return messages;
  read_area_at(path, type, &messages);
  EXPECT_EQ(MsgCloseApi(), 0);
  return messages;
}

std::vector<StoredMessage> without_final_zeros(std::vector<StoredMessage> messages) {
  auto cut = [](std::string& bytes) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  };
  for (StoredMessage& message : messages) {
    cut(message.text);
    cut(message.ctrl);
  }
  return messages;
}

MsgAreaOptions options_with(const FileSystem& files) {
  MsgAreaOptions options = MsgDefaultAreaOptions();
  options.files = &files;
  return options;
}

MsgAreaOptions options_with(std::chrono::milliseconds lock_wait) {
  MsgAreaOptions options = MsgDefaultAreaOptions();
  options.lock_wait = lock_wait;
  return options;
}

bool write_message_at(HAREA area, const std::string& subject, const std::string& text) {
  XMSG header = test_vectors::example_header();
  std::snprintf(header.subj, sizeof header.subj, "%s", subject.c_str());
  std::string ctrl = test_vectors::example_ctrl();
  HMSG m = MsgOpenMsg(area, MOPEN_CREATE, 0);
  if (m == nullptr) return false;
  // The first call passes the header, the control information and the total text length, but no
  // text; the second brings the text alone. If the first fails, the second is not made.
  bool ok = MsgWriteMsg(m, 0, &header, nullptr, 0, static_cast<uint32_t>(text.size()),
                        static_cast<uint32_t>(ctrl.size()), ctrl.data()) == 0 &&
            MsgWriteMsg(m, 0, nullptr, text.data(), static_cast<uint32_t>(text.size()),
                        static_cast<uint32_t>(text.size()), 0, nullptr) == 0;
  // The close stands before `ok` so that the handle is closed even after a failed write.
  return MsgCloseMsg(m) == 0 && ok;
}

// Returns the first problem met, so later checks can rely on earlier ones: the index length is
// known to fit num_msg before any record is addressed.
std::string strict_squish_problems(const std::string& base) {
  std::string sqd = testing_support::read_file(base + ".sqd");
  std::string sqi = testing_support::read_file(base + ".sqi");
  if (sqd.size() < kSquishBaseHeaderSize) return "short .sqd";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(sqd.data());
  const uint8_t* data_end = data + sqd.size();
  const uint8_t* index = reinterpret_cast<const uint8_t*>(sqi.data());
  const uint8_t* index_end = index + sqi.size();
  SquishBaseHeader h;
  if (!squish_decode_base_header(data, data_end, &h).ok() || h.len != 256 || h.sz_sqhdr != 28)
    return "bad header";
  if (h.end_frame != sqd.size()) return "end_frame is not the file size";
  if (sqi.size() != h.num_msg * kSquishIndexRecordSize) return "index length";
  // Frames tile the file and the chain follows the index.
  size_t ofs = 256;
  uint32_t prev = 0;
  // One pass checks three things for each message: its index record points at the expected offset,
  // its frame links back to the previous one, and its next link leads to where this frame ends.
  // Any gap between frames therefore counts as an error.
  for (uint32_t n = 0; n < h.num_msg; ++n) {
    if (ofs + 28 > sqd.size()) return "frame past the end";
    SquishIndexRecord r;
    if (!squish_decode_index_record(index + n * 12, index_end, &r).ok()) return "index length";
    SquishFrameHeader f;
    if (r.ofs != ofs) return "index out of chain order";
    if (!squish_decode_frame_header(data + ofs, data_end, &f).ok() || !squish_check_message_frame(f).ok() ||
        f.prev_frame != prev)
      return "bad frame";
    if (ofs + 28 + f.frame_length > sqd.size()) return "frame past the end";
    // For the one-message example, 256 + 28 + 341 = 625, which is also the file size. The last
    // frame must have 0 as its next link instead of this offset.
    uint32_t next = static_cast<uint32_t>(ofs + 28 + f.frame_length);
    if (f.next_frame != (n + 1 == h.num_msg ? 0 : next)) return "bad next link";
    prev = static_cast<uint32_t>(ofs);
    ofs = next;
  }
  if (ofs != sqd.size()) return "frames do not tile the file";
  // In an empty base the begin and last links are not checked.
  if (h.num_msg > 0 && (h.begin_frame != 256 || h.last_frame != prev)) return "begin/last frame";
  return "";
}

std::string example_fixture(const std::string& name) {
  return std::string(KELVO_MSGAPI_TESTDATA) + "/" + name;
}

Api::Api(uint16_t zone) {
  MINF minf = {1, zone, 0};
  EXPECT_EQ(0, MsgOpenApi(&minf));
}

Api::~Api() { MsgCloseApi(); }

}  // namespace area_testing
