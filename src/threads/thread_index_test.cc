#include "threads/thread_index.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identity/testing/identity_test_support.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/testing/faulty_file_system.h"
#include "msgbase/area.h"
#include "msgbase/testing/opened_area.h"
#include "support/test_support.h"
#include "threads/thread_message.h"

namespace {

using identity_testing::EditorMessage;
using msgbase_testing::opened_area;
using testing_support::TempDir;

TEST(ThreadIndexFileName, IsTheTailOfThePathInSafeBytesAndItsHash) {
  std::string name = thread_index_file_name("$/var/spool/fido/linux");
  // Both '$' and the first '/' turn into '_', hence two of them after "threads.". The 16 hash
  // digits are left out here and checked below.
  EXPECT_EQ(name.substr(0, name.size() - 16), "threads.__var_spool_fido_linux.");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", name.size() - 16), std::string::npos);
  std::string long_path = "/" + std::string(100, 'a') + "/b c*?\\" + std::string(60, 'z');
  std::string long_name = thread_index_file_name(long_path);
  // The last 64 bytes are the 60 'z' and the four before them, "c*?\", which become "c___".
  EXPECT_EQ(long_name.substr(0, 8 + 64), "threads.c___" + std::string(60, 'z'));
  for (char c : thread_index_file_name("../x/\n\x01\xff"))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')
        << c;
  // Both paths turn into "_a_b", so only the hash keeps the names apart.
  EXPECT_NE(thread_index_file_name("/a/b"), thread_index_file_name("/a_b"));
  EXPECT_NE(thread_index_file_name("$x"), thread_index_file_name("x"));
}

struct ThreadIndexTest : ::testing::TestWithParam<bool> {
  TempDir dir;
  // The order of these members matters: the area path is made from `dir`, and the index path from
  // both.
  std::string area_path = GetParam() ? "$" + dir.file("squish") : dir.file("msgdir");
  std::string index_path = dir.file(thread_index_file_name(area_path));
  int stored = 0;

  void store(int count) {
    std::vector<EditorMessage> messages;
    for (int i = 0; i < count; ++i, ++stored) {
      std::string control = "\x01MSGID: 2:250/10 " + std::to_string(stored + 1);
      if (stored % 2) control += "\x01RFC-Message-ID: <" + std::to_string(stored) + "@news>";
      messages.push_back(EditorMessage{MSGLOCAL, "from", "subject", "text\r", false, control});
    }
    identity_testing::store_messages(area_path, messages);
  }

  // The index as the area makes it, read message by message.
  std::vector<IndexRecord> truth() {
    Area area = opened_area(area_path);
    std::vector<IndexRecord> records;
    for (uint32_t n = area_next_number(area, 0); n != 0; n = area_next_number(area, n))
      records.push_back(thread_message_record(*thread_message_read(area, n)));
    area_close(area);
    return records;
  }

  // Opens the index of the area, saves it when asked and returns it.
  ThreadIndex open_index(bool save = true) {
    Area area = opened_area(area_path);
    ThreadIndex index = thread_index_open(index_path, area_path, area);
    if (save) {
      EXPECT_TRUE(thread_index_save(index));
    }
    area_close(area);
    return index;
  }

  uint64_t file_length() { return std::filesystem::file_size(index_path); }
};

std::vector<IndexRecord> records_of(const ThreadIndex& index) {
  return thread_index_records(index).value_or(std::vector<IndexRecord>{});
}

std::vector<IndexRecord> candidates(ThreadIndex& index, IndexKey key, std::string_view text) {
  return thread_index_candidates(index, key, index_text_hash(text)).value();
}

TEST_P(ThreadIndexTest, IsBuiltFromTheAreaThenReadFromItsFile) {
  store(5);
  ThreadIndex built = open_index();
  EXPECT_EQ(records_of(built), truth());
  EXPECT_EQ(file_length(), kIndexHeaderSize + 5 * kIndexRecordSize);
  ThreadIndex loaded = open_index(false);
  EXPECT_FALSE(loaded.rewrite);
  EXPECT_EQ(loaded.records_saved, 5u);
  EXPECT_EQ(records_of(loaded), truth());
}

TEST_P(ThreadIndexTest, OnlyTheNewMessagesAreAddedAndAppended) {
  store(5);
  open_index();
  store(3);
  ThreadIndex index = open_index(false);
  EXPECT_FALSE(index.rewrite);
  EXPECT_EQ(index.records_saved, 5u);
  EXPECT_EQ(records_of(index), truth());
  EXPECT_TRUE(thread_index_save(index));
  EXPECT_EQ(file_length(), kIndexHeaderSize + 8 * kIndexRecordSize);
  EXPECT_EQ(open_index(false).records_saved, 8u);
}

TEST_P(ThreadIndexTest, FindsCandidatesByHash) {
  store(6);
  ThreadIndex index = open_index();
  std::vector<IndexRecord> by_msgid = candidates(index, IndexKey::kMsgid, "2:250/10 3");
  ASSERT_EQ(by_msgid.size(), 1u);
  EXPECT_EQ(by_msgid[0], truth()[2]);
  EXPECT_EQ(candidates(index, IndexKey::kMessageId, "<3@news>"), std::vector{truth()[3]});
  EXPECT_TRUE(candidates(index, IndexKey::kMessageId, "<2@news>").empty());
  EXPECT_TRUE(thread_index_candidates(index, IndexKey::kMsgid, 0).value().empty());
}

// A file that does not fit the area is never taken: built again, written
// whole.
TEST_P(ThreadIndexTest, IsBuiltAgainWhenTheAreaIsNoLongerWhatTheFileSays) {
  store(4);
  open_index();
  std::string old_file = testing_support::read_file(index_path);
  std::filesystem::remove_all(dir.file("msgdir"));
  std::filesystem::remove(dir.file("squish.sqd"));
  std::filesystem::remove(dir.file("squish.sqi"));
  stored = 100;
  store(6);
  ThreadIndex index = open_index(false);
  EXPECT_EQ(records_of(index), truth());
  EXPECT_EQ(file_length(), kIndexHeaderSize + 6 * kIndexRecordSize);
  EXPECT_NE(testing_support::read_file(index_path), old_file);
}

TEST_P(ThreadIndexTest, AFileOfAnotherAreaOrOfNothingIsNotTaken) {
  store(3);
  testing_support::write_file(index_path, index_encode_header(index_text_hash("elsewhere")) +
                                              index_encode_record(IndexRecord{1, 1, {}, 5, 6}));
  EXPECT_EQ(records_of(open_index(false)), truth());
  EXPECT_EQ(file_length(), kIndexHeaderSize + 3 * kIndexRecordSize);
  testing_support::write_file(index_path, "not an index at all");
  EXPECT_EQ(records_of(open_index()), truth());
  EXPECT_EQ(open_index(false).records_saved, 3u);
}

// A writer killed at any byte of a save leaves a file that the next run
// either takes in part, appending the rest, or builds again: the index it
// ends with is always the area's.
TEST_P(ThreadIndexTest, ASaveCutAtAnyByteLeavesNoWrongIndex) {
  store(3);
  open_index();
  std::string three = testing_support::read_file(index_path);
  store(4);
  for (int64_t budget = 0; budget <= static_cast<int64_t>(kIndexHeaderSize + 8 * kIndexRecordSize);
       budget += 7) {
    testing_support::write_file(index_path, three);
    Area area = opened_area(area_path);
    ThreadIndex index = thread_index_open(index_path, area_path, area);
    if (budget % 2) index.rewrite = true;  // a rebuilt index is written whole
    area_testing::FaultyFileSystem files;
    files.write_budget = budget;
    index.files = &files;
    thread_index_save(index);
    area_close(area);
    ThreadIndex next = open_index();
    EXPECT_EQ(records_of(next), truth()) << budget;
    EXPECT_EQ(file_length(), kIndexHeaderSize + 7 * kIndexRecordSize) << budget;
  }
}

// The home may be open to others: a link planted at the name of the new
// file is replaced, never written through.
TEST_P(ThreadIndexTest, ALinkAtTheNewFileIsNotWrittenThrough) {
  store(3);
  std::string target = dir.file("planted");
  testing_support::write_file(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), (index_path + ".new").c_str()), 0);
  open_index();
  EXPECT_EQ(testing_support::read_file(target), "keep\n");
  EXPECT_EQ(records_of(open_index(false)), truth());
}

TEST_P(ThreadIndexTest, AnEmptyAreaHasAnEmptyIndex) {
  ThreadIndex index = open_index();
  EXPECT_TRUE(records_of(index).empty());
  EXPECT_EQ(file_length(), kIndexHeaderSize);
  store(2);
  EXPECT_EQ(records_of(open_index()), truth());
}

// Enough messages for the lookups to merge what was added several times
// and for the records to go to the file while the index is built, while
// it grows, and not at all when the file cannot be written: every MSGID
// and Message-ID leads to its message and to no other.
TEST_P(ThreadIndexTest, EveryMessageOfALargeAreaIsFoundAsItGrows) {
  auto expect_all_found = [&](ThreadIndex& index, const std::string& when) {
    std::vector<IndexRecord> all = truth();
    ASSERT_EQ(records_of(index), all) << when;
    for (int i = 0; i < stored; ++i) {
      std::string message_id = "<" + std::to_string(i) + "@news>";
      EXPECT_EQ(candidates(index, IndexKey::kMsgid, "2:250/10 " + std::to_string(i + 1)),
                std::vector{all[i]}) << when << i;
      EXPECT_EQ(candidates(index, IndexKey::kMessageId, message_id),
                i % 2 ? std::vector{all[i]} : std::vector<IndexRecord>{}) << when << i;
    }
  };
  constexpr int kStep = 1100;
  store(kStep);
  ThreadIndex index = open_index(false);
  EXPECT_EQ(index.records_saved, static_cast<size_t>(kStep));
  expect_all_found(index, "built ");
  store(kStep);
  Area area = opened_area(area_path);
  thread_index_update(index, area);
  area_close(area);
  EXPECT_GT(index.records_saved, static_cast<size_t>(kStep));
  expect_all_found(index, "grown ");
  store(kStep);
  area_testing::FaultyFileSystem full;
  full.write_budget = 0;
  index.files = &full;
  area = opened_area(area_path);
  thread_index_update(index, area);
  area_close(area);
  EXPECT_EQ(index.records_saved + index.unsaved.size(), static_cast<size_t>(3 * kStep));
  expect_all_found(index, "unwritten ");
  EXPECT_FALSE(thread_index_save(index));
  ThreadIndex loaded = open_index(false);
  EXPECT_FALSE(loaded.rewrite);
  expect_all_found(loaded, "loaded ");
}

// A run that must change nothing neither appends to the file, however
// many messages it adds, nor builds one anew; it still finds them all.
TEST_P(ThreadIndexTest, AnIndexThatMayNotWriteLeavesItsFileAlone) {
  store(3);
  open_index();
  std::string three = testing_support::read_file(index_path);
  store(1100);
  Area area = opened_area(area_path);
  ThreadIndex grown = thread_index_open(index_path, area_path, area, IndexWrites::kNone);
  EXPECT_TRUE(thread_index_save(grown));
  EXPECT_EQ(testing_support::read_file(index_path), three);
  std::filesystem::remove(index_path);
  ThreadIndex built = thread_index_open(index_path, area_path, area, IndexWrites::kNone);
  area_close(area);
  EXPECT_FALSE(std::filesystem::exists(index_path));
  EXPECT_FALSE(std::filesystem::exists(index_path + ".new"));
  for (ThreadIndex* index : {&grown, &built}) {
    EXPECT_EQ(records_of(*index), truth());
    EXPECT_EQ(candidates(*index, IndexKey::kMessageId, "<1101@news>"), std::vector{truth()[1101]});
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ThreadIndexTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Squish" : "Msg"; });

}  // namespace
