// The kill file: the sysop's rules for the articles that are not to be
// stored and the messages that are not to be posted. One rule a line,
//
//     Header: pattern
//
// where the pattern (glob.h) is matched without regard to case against the
// whole of that header's value as a reader sees it: encoded words decoded,
// folded lines joined. Any header can be named. The names FTN-From,
// FTN-To, FTN-Subject and FTN-Address name the fields of a FidoNet message
// (the last its origin address, "2:5020/1042.7") and keep messages from
// being posted. A line "[pattern]" starts a section: the rules after it
// hold only for the groups whose names match; the rules before the first
// section hold for every group. A "#" at the start of a line or after a
// blank begins a comment; blank lines are passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filters/glob.h"
#include "mime/mime_header.h"
#include "settings/setting_result.h"

// The fields of a FidoNet message a rule can name.
enum class MessageField { kFrom, kTo, kSubject, kAddress };

struct KillRule {
  int line = 0;             // in the file, from 1
  std::string header;       // as written: "From", "FTN-Subject"
  std::string pattern;      // as written
  Glob glob;                // the pattern, read
  std::optional<Glob> section;  // the groups it holds for; none for every group
  std::optional<MessageField> message_field;  // an FTN- rule's field
};

struct KillFile {
  std::vector<KillRule> rules;
};

// The rules of the file's text; refused at its first line that is no
// rule, blank, comment or section: "killfile PATH line N: what".
SettingResult<KillFile> kill_file_parse(std::string_view text, std::string_view path);

// The rules of the file at `path`; refused too when it cannot be read.
SettingResult<KillFile> kill_file_read(const std::string& path);

// What a message is judged by, in UTF-8.
struct MessageFields {
  std::string from;
  std::string to;
  std::string subject;
  std::string address;  // the origin address, "zone:net/node[.point]"
};

// The first rule for `group` that one of the article's header fields of
// its name matches; none when none does. An absent header matches no rule.
// 8-bit text outside encoded words is read as UTF-8 when it is, else in
// `raw_charset`.
const KillRule* kill_file_article_match(const KillFile& kill_file, std::string_view group,
                                        const std::vector<HeaderField>& fields,
                                        std::string_view raw_charset);

// The first FTN- rule for `group` that the message matches; none when none
// does.
const KillRule* kill_file_message_match(const KillFile& kill_file, std::string_view group,
                                        const MessageFields& message);

// How the log names a rule that stopped an article or a message:
// "killfile line 12: From: *@spam.example".
std::string kill_rule_text(const KillRule& rule);
