#include "filters/kill_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mime/encoded_words.h"
#include "settings/ascii.h"
#include "settings/text_file.h"

namespace {

struct FieldName {
  const char* name;
  MessageField field;
};

constexpr FieldName kMessageFieldNames[] = {
    {"FTN-From", MessageField::kFrom},
    {"FTN-To", MessageField::kTo},
    {"FTN-Subject", MessageField::kSubject},
    {"FTN-Address", MessageField::kAddress},
};

constexpr std::string_view kMessageFieldPrefix = "FTN-";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The line up to its comment: a "#" at its start or after a blank.
std::string_view without_comment(std::string_view line) {
  for (size_t at = 0; at < line.size(); ++at)
    if (line[at] == '#' && (at == 0 || is_blank(line[at - 1]))) return line.substr(0, at);
  return line;
}

// A header field's name: printable ASCII without blanks or colons (RFC 5322).
bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c <= ' ' || c > '~' || c == ':') return false;
  return true;
}

std::optional<MessageField> message_field(std::string_view name) {
  for (const FieldName& known : kMessageFieldNames)
    if (ascii_equal_any_case(name, known.name)) return known.field;
  return std::nullopt;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The parse so far: the rules, the section they fall under, and the first
// fault found.
struct KillFileParser {
  KillFile kill_file;
  std::optional<Glob> section;
  std::string fault;  // "" while every line was one
};

void read_section(KillFileParser& parser, std::string_view line) {
  if (line.back() != ']') {
    parser.fault = quoted(line) + " is a section without its ]";
    return;
  }
  std::string_view pattern = trimmed(line.substr(1, line.size() - 2));
  if (pattern.empty()) {
    parser.fault = "the section names no groups";
    return;
  }
  std::string problem = glob_problem(pattern);
  if (!problem.empty()) {
    parser.fault = "the section " + quoted(pattern) + " has " + problem;
    return;
  }
  parser.section = glob_compile(pattern);
}

void read_rule(KillFileParser& parser, std::string_view line, int number) {
  size_t colon = line.find(':');
  std::string_view name = colon == std::string_view::npos ? "" : trimmed(line.substr(0, colon));
  if (!is_field_name(name)) {
    parser.fault = quoted(line) + " is not a rule (Header: pattern)";
    return;
  }
  std::string_view pattern = trimmed(line.substr(colon + 1));
  if (pattern.empty()) {
    parser.fault = "the rule for " + std::string(name) + " has no pattern";
    return;
  }
  std::string problem = glob_problem(pattern);
  if (!problem.empty()) {
    parser.fault = "the pattern " + quoted(pattern) + " has " + problem;
    return;
  }
  std::optional<MessageField> field = message_field(name);
  if (!field && ascii_starts_with_any_case(name, kMessageFieldPrefix)) {
    parser.fault = std::string(name) + " is no message field (FTN-From, FTN-To, FTN-Subject, FTN-Address)";
    return;
  }
  parser.kill_file.rules.push_back(KillRule{number, std::string(name), std::string(pattern),
                                            glob_compile(pattern), parser.section, field});
}

void read_line(KillFileParser& parser, std::string_view raw, int number) {
  // Trimmed before the comment is looked for, so that a line whose first
  // character after its blanks (or a stray CR) is "#" is a comment, as it
  // is once written back without them.
  std::string_view line = trimmed(without_comment(trimmed(raw)));
  if (line.empty()) return;
  if (line.front() == '[')
    read_section(parser, line);
  else
    read_rule(parser, line, number);
}

bool holds_for(const KillRule& rule, std::string_view group) {
  return !rule.section || glob_match(*rule.section, group);
}

std::string_view message_value(const MessageFields& message, MessageField field) {
  switch (field) {
    case MessageField::kFrom: return message.from;
    case MessageField::kTo: return message.to;
    case MessageField::kSubject: return message.subject;
    case MessageField::kAddress: return message.address;
  }
  return "";
}

// An article's header values as readers see them, each decoded once and
// only when a rule asks for it.
struct DecodedFields {
  const std::vector<HeaderField>& fields;
  std::string_view raw_charset;
  std::vector<std::optional<std::string>> values;

  const std::string& value(size_t index) {
    if (!values[index]) {
      std::string decoded = encoded_words_decode(fields[index].value, raw_charset);
      values[index] = std::string(trimmed(decoded));
    }
    return *values[index];
  }
};

bool article_matches(const KillRule& rule, DecodedFields& decoded) {
  for (size_t i = 0; i < decoded.fields.size(); ++i)
    if (ascii_equal_any_case(decoded.fields[i].name, rule.header) &&
        glob_match(rule.glob, decoded.value(i)))
      return true;
  return false;
}

}  // namespace

SettingResult<KillFile> kill_file_parse(std::string_view text, std::string_view path) {
  KillFileParser parser;
  int number = 0;
  size_t at = 0;
  while (at < text.size() && parser.fault.empty()) {
    size_t end = std::min(text.find('\n', at), text.size());
    read_line(parser, text.substr(at, end - at), ++number);
    at = end + 1;
  }
  if (!parser.fault.empty())
    return SettingResult<KillFile>::refused("killfile " + std::string(path) + " line " +
                                            std::to_string(number) + ": " + parser.fault);
  return {std::move(parser.kill_file), ""};
}

SettingResult<KillFile> kill_file_read(const std::string& path) {
  std::optional<std::string> text = text_file_read(path);
  if (!text) return SettingResult<KillFile>::refused("killfile " + path + ": " + std::strerror(errno));
  return kill_file_parse(*text, path);
}

const KillRule* kill_file_article_match(const KillFile& kill_file, std::string_view group,
                                        const std::vector<HeaderField>& fields,
                                        std::string_view raw_charset) {
  DecodedFields decoded{fields, raw_charset, std::vector<std::optional<std::string>>(fields.size())};
  for (const KillRule& rule : kill_file.rules)
    if (!rule.message_field && holds_for(rule, group) && article_matches(rule, decoded)) return &rule;
  return nullptr;
}

const KillRule* kill_file_message_match(const KillFile& kill_file, std::string_view group,
                                        const MessageFields& message) {
  for (const KillRule& rule : kill_file.rules)
    if (rule.message_field && holds_for(rule, group) &&
        glob_match(rule.glob, message_value(message, *rule.message_field)))
      return &rule;
  return nullptr;
}

std::string kill_rule_text(const KillRule& rule) {
  return "killfile line " + std::to_string(rule.line) + ": " + rule.header + ": " + rule.pattern;
}
