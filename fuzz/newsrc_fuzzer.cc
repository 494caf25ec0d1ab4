// newsrc as a sysop, another newsreader or a damaged disk may leave it:
// the line parser, the read sets in it, and the file written back.
#include "fuzz_support.h"
#include "newsrc/newsrc.h"
#include "read_set_checks.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void check_group(const NewsrcGroup& group) {
  FUZZ_CHECK(!group.name.empty(), "a group has a name");
  FUZZ_CHECK(group.name.size() <= kNewsrcNameMax, "a name is within the reader's limit");
  FUZZ_CHECK_TEXT(group.name.find_first_of(":!\n") == std::string::npos,
                  "a name ends at its mark and its line", group.name);
  for (const ArticleRange& range : group.read_ranges) {
    FUZZ_CHECK(range.first <= range.last, "a range runs upwards");
    FUZZ_CHECK(range.first >= 0, "article numbers come from digits");
  }
  // Issue 11, item 9: items out of order ("g: 5,10,1") are merged wrongly.
  if (fuzz_strict())
    FUZZ_CHECK_TEXT(read_set_well_formed(group.read_ranges),
                    "a read set is ascending and its ranges apart", group.name);
}

// What a rewrite keeps: the groups whose name begins with a letter.
SubscriptionList kept_by_format(const SubscriptionList& groups) {
  SubscriptionList kept;
  for (const NewsrcGroup& group : groups)
    if (is_ascii_letter(group.name[0])) kept.push_back(group);
  return kept;
}

bool same_groups(const SubscriptionList& a, const SubscriptionList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].subscribed != b[i].subscribed ||
        a[i].read_ranges != b[i].read_ranges)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SubscriptionList groups = newsrc_parse(bytes);
  bool sets_well_formed = true;
  for (const NewsrcGroup& group : groups) {
    check_group(group);
    sets_well_formed = sets_well_formed && read_set_well_formed(group.read_ranges);
  }
  // A newsrc written by Kelvo reads back as the list it was written from.
  if (!sets_well_formed) return 0;
  std::string written = newsrc_format(groups);
  FUZZ_CHECK_TEXT(same_groups(newsrc_parse(written), kept_by_format(groups)),
                  "newsrc_format then newsrc_parse gives the list back", written);
  return 0;
}
