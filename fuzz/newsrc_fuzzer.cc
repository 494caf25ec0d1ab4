// newsrc as a sysop, another newsreader or a damaged disk may leave it:
// the line parser, the read sets in it, and the file written back.
#include <vector>

#include "fuzz_support.h"
#include "newsrc/newsrc.h"
#include "read_set_checks.h"
#include "settings/ascii.h"

namespace {

// The lines of the file, each without its LF; a last line without one
// counts too.
std::vector<std::string_view> file_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    lines.push_back(bytes.substr(0, lf));
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
  }
  return lines;
}

// A group comes from its line: the name up to its mark, and the set is
// well formed whatever the order of its items ("g: 5,10,1").
void check_group(const NewsrcGroup& group, std::string_view line) {
  FUZZ_CHECK(!group.name.empty() && is_ascii_letter(group.name[0]), "a group's name begins with a letter");
  FUZZ_CHECK(group.name.size() <= kNewsrcNameMax, "a name is within the reader's limit");
  FUZZ_CHECK_TEXT(group.name.find_first_of(":!\n") == std::string::npos, "a name ends at its mark and its line",
                  group.name);
  FUZZ_CHECK_TEXT(line.starts_with(group.name + (group.subscribed ? ':' : '!')), "the group is its line's",
                  line);
  for (const ArticleRange& range : group.read_ranges)
    FUZZ_CHECK(range.first >= 0, "article numbers come from digits");
  FUZZ_CHECK_TEXT(read_set_well_formed(group.read_ranges), "a read set is ascending and its ranges apart",
                  line);
}

bool same_entry(const NewsrcGroup& a, const NewsrcGroup& b) {
  return a.name == b.name && a.subscribed == b.subscribed && a.read_ranges == b.read_ranges &&
         a.kept_line == b.kept_line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SubscriptionList groups = newsrc_parse(bytes);
  std::vector<std::string_view> lines = file_lines(bytes);
  FUZZ_CHECK(groups.size() == lines.size(), "every line of the file is an entry");
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].kept_line) {
      FUZZ_CHECK_TEXT(*groups[i].kept_line == lines[i] && groups[i].name.empty() && !groups[i].subscribed,
                      "a line that is not a group is kept byte for byte", lines[i]);
    } else {
      check_group(groups[i], lines[i]);
    }
  }
  // The rewrite keeps every line Kelvo does not read as a
  // group, in its place and byte for byte, and reads back as the list.
  std::string written = newsrc_format(groups);
  std::vector<std::string_view> written_lines = file_lines(written);
  FUZZ_CHECK_TEXT(written_lines.size() == groups.size(), "the rewrite has a line for every entry", written);
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].kept_line) FUZZ_CHECK_TEXT(written_lines[i] == lines[i], "a kept line stays in its place", lines[i]);
  SubscriptionList again = newsrc_parse(written);
  FUZZ_CHECK(again.size() == groups.size(), "newsrc_format then newsrc_parse gives the list back");
  for (size_t i = 0; i < groups.size(); ++i)
    FUZZ_CHECK_TEXT(same_entry(again[i], groups[i]), "newsrc_format then newsrc_parse gives the list back",
                    written_lines[i]);
  return 0;
}
