#include "inbound/area_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "msgapi/testing/faulty_file_system.h"
#include "support/test_support.h"

namespace {

std::vector<NewMessage> messages(int count) {
  std::vector<NewMessage> batch;
  for (int k = 1; k <= count; ++k) {
    NewMessage message;
    message.origin = "2:250/10";
    message.from = "Writer";
    message.to = "All";
    message.subject = "message " + std::to_string(k);
    message.msgid = "2:250/10 1000000" + std::to_string(k);
    message.text = std::string(1000, 'x') + "\r";
    batch.push_back(message);
  }
  return batch;
}

// A batch that the area takes only in part comes back saying so, with the
// files of the messages it holds; the thread then takes the next batch.
TEST(AreaWriter, ABatchComesBackWithWhatTheAreaTookOfIt) {
  testing_support::TempDir dir;
  MINF minf{1, 2, 0};
  MsgOpenApi(&minf);
  area_testing::FaultyFileSystem files;
  Area area = area_at(dir.file("area"), "alt.test", "2:250/10");
  area.files = &files;
  AreaWriter writer;
  ASSERT_TRUE(area_writer_start(writer, area).ok());
  files.links_left = 2;  // the directory takes two of the five
  area_writer_hand(writer, messages(5));
  WrittenBatch cut = area_writer_take(writer);
  ASSERT_EQ(cut.stored, 2u);
  EXPECT_EQ(cut.file_numbers.size(), cut.stored);
  EXPECT_EQ(cut.status.problem, AreaProblem::kBroken);
  EXPECT_EQ(cut.messages.size(), 5u);
  files.links_left = -1;
  area_writer_hand(writer, messages(1));
  WrittenBatch next = area_writer_take(writer);
  EXPECT_TRUE(next.status.ok()) << next.status.message;
  ASSERT_EQ(next.file_numbers.size(), 1u);
  area_writer_stop(writer);

  std::vector<uint32_t> held = cut.file_numbers;
  held.push_back(next.file_numbers[0]);
  Area reader = area_at(dir.file("area"), "", "2:250/10");
  ASSERT_TRUE(area_open(reader, AreaCreation::kExistingOnly).ok());
  std::vector<uint32_t> listed;
  for (uint32_t n = area_next_number(reader, 0); n != 0; n = area_next_number(reader, n))
    listed.push_back(n);
  EXPECT_EQ(listed, held);
  for (size_t i = 0; i < held.size(); ++i) {
    std::optional<AreaMessage> message = area_read(reader, held[i], MessageParts::kWhole);
    ASSERT_TRUE(message.has_value()) << held[i];
    std::string subject = "message " + std::to_string(i < cut.stored ? i + 1 : 1);
    EXPECT_STREQ(message->header.subj, subject.c_str());
  }
  area_close(reader);
}

}  // namespace
