// The kill file as a sysop may write it, and the articles and messages it
// is matched against. A file is refused at its first line that is no rule,
// section, comment or blank, naming that line; one that is taken holds a
// rule for every rule line, in order, each of which reads back the same.
// A match names the first rule that holds for the group and whose header
// one of the article's fields (or the message field) matches, never one of
// the other direction; a pattern of the text itself, its special
// characters escaped, matches that text in any ASCII case.
//
// Input: the group name up to the first LF, an article's header block up
// to the first empty line (its first four field values are also the
// message's from, to, subject and address), then the kill file's bytes.
#include <string>
#include <vector>

#include "filters/glob.h"
#include "filters/kill_file.h"
#include "fuzz_support.h"
#include "settings/ascii.h"

namespace {

constexpr std::string_view kPath = "kill.rules";

std::vector<std::string_view> all_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The number of the line a refusal names.
int refused_line(const std::string& problem) {
  std::string prefix = "killfile " + std::string(kPath) + " line ";
  FUZZ_CHECK_TEXT(problem.compare(0, prefix.size(), prefix) == 0, "a refusal names the file", problem);
  return std::atoi(problem.c_str() + prefix.size());
}

void check_refusal(const std::string& problem, std::string_view text) {
  const std::vector<std::string_view> lines = all_lines(text);
  int line = refused_line(problem);
  FUZZ_CHECK_TEXT(line >= 1 && static_cast<size_t>(line) <= lines.size(), "the line named is one of the file",
                  problem);
  // Every line before it is taken: the file cut there reads.
  std::string before;
  for (int i = 0; i < line - 1; ++i) before += std::string(lines[i]) + "\n";
  FUZZ_CHECK_TEXT(kill_file_parse(before, kPath).value.has_value(),
                  "the lines before the one named are taken", problem);
}

bool same_rule(const KillRule& a, const KillRule& b) {
  return a.header == b.header && a.pattern == b.pattern && a.message_field == b.message_field;
}

void check_rules(const KillFile& kill_file, std::string_view text) {
  int previous = 0;
  for (const KillRule& rule : kill_file.rules) {
    FUZZ_CHECK_TEXT(rule.line > previous, "rules stand in the file's order", text);
    previous = rule.line;
    FUZZ_CHECK_TEXT(!rule.header.empty() && !rule.pattern.empty(), "a rule has a header and a pattern", text);
    FUZZ_CHECK_TEXT(glob_problem(rule.pattern).empty(), "a rule's pattern is a pattern", rule.pattern);
    // No blank after the colon: a pattern may begin with "#", which after a
    // blank would begin a comment.
    SettingResult<KillFile> again = kill_file_parse(rule.header + ":" + rule.pattern + "\n", kPath);
    FUZZ_CHECK_TEXT(again.value && again.value->rules.size() == 1 &&
                        same_rule(again.value->rules[0], rule),
                    "a rule written back reads as itself", rule.header + ":" + rule.pattern);
  }
}

// The file of one rule alone, under the section it stood in.
KillFile alone(const KillRule& rule) { return KillFile{{rule}}; }

void check_article_match(const KillFile& kill_file, std::string_view group,
                         const std::vector<HeaderField>& fields) {
  const KillRule* found = kill_file_article_match(kill_file, group, fields, "ISO-8859-1");
  for (const KillRule& rule : kill_file.rules) {
    if (&rule == found) break;
    FUZZ_CHECK_TEXT(kill_file_article_match(alone(rule), group, fields, "ISO-8859-1") == nullptr,
                    "no rule before the one named matches", rule.pattern);
  }
  if (found == nullptr) return;
  FUZZ_CHECK(!found->message_field, "an article meets no message rule");
  bool named = false;
  for (const HeaderField& field : fields) named = named || ascii_equal_any_case(field.name, found->header);
  FUZZ_CHECK_TEXT(named, "the rule names a header the article has", found->header);
  FUZZ_CHECK_TEXT(!found->section || glob_match(*found->section, group), "the rule holds for the group", group);
}

void check_message_match(const KillFile& kill_file, std::string_view group, const MessageFields& message) {
  const KillRule* found = kill_file_message_match(kill_file, group, message);
  if (found == nullptr) return;
  FUZZ_CHECK(found->message_field.has_value(), "a message meets only message rules");
  FUZZ_CHECK_TEXT(!found->section || glob_match(*found->section, group), "the rule holds for the group", group);
}

// The text as a pattern of itself: its special characters escaped.
std::string escaped(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

void check_glob(std::string_view text) {
  Glob literal = glob_compile(escaped(text));
  FUZZ_CHECK_TEXT(glob_match(literal, text), "an escaped text matches itself", text);
  FUZZ_CHECK_TEXT(glob_match(literal, ascii_upper(text)), "in any case", text);
  FUZZ_CHECK_TEXT(glob_match(glob_compile("*" + escaped(text) + "*"), "x" + std::string(text) + "y"),
                  "stars take what stands around it", text);
  FUZZ_CHECK_TEXT(glob_match(glob_compile("*"), text), "a star matches every text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  std::string_view group = in.bytes(in.rest.find('\n'));
  in.byte();
  size_t header_end = in.rest.find("\n\n");
  std::string_view header = in.bytes(header_end);
  in.bytes(2);
  std::string_view text = in.take_rest();

  check_glob(group);
  SettingResult<KillFile> read = kill_file_parse(text, kPath);
  FUZZ_CHECK(read.value.has_value() == read.failure.empty(), "rules or a problem, never both");
  if (!read.value) {
    check_refusal(read.failure, text);
    return 0;
  }
  check_rules(*read.value, text);
  std::vector<HeaderField> fields = mime_header_fields(header);
  check_article_match(*read.value, group, fields);
  auto value = [&fields](size_t i) { return i < fields.size() ? fields[i].value : std::string(); };
  check_message_match(*read.value, group, MessageFields{value(0), value(1), value(2), value(3)});
  return 0;
}
