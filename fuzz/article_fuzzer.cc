// An article as anyone who can post to a carried group may write it, made
// into the FidoNet message Kelvo stores: header translation, body lines,
// the gateway's own tear and origin line. The input is what the server
// sends after the ARTICLE reply, split as the line reader splits it.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "inbound/article_lines.h"
#include "inbound/header_translate.h"
#include "run/run_options.h"

namespace {

constexpr std::string_view kOriginStart = "---\r * Origin: ";

// The lines of the input as the line reader hands them out: complete
// lines cut into pieces of kArticleLineSize - 1 characters, then the end
// mark when the input lacks one (a cut article is never stored, so only
// complete ones are worth checking).
void assemble(std::string_view bytes, InboundMessage& message) {
  ArticleAssembly assembly;
  const size_t width = kArticleLineSize - 1;
  for (std::string_view line : fuzz_complete_lines(bytes)) {
    do {
      std::string piece(line.substr(0, width));
      line.remove_prefix(std::min(width, line.size()));
      // What the caller of the reader sees ends at a NUL.
      article_take_line(assembly, message, piece.c_str());
      if (assembly.phase == ArticlePhase::kComplete) return;
    } while (!line.empty());
  }
  article_take_line(assembly, message, ".");
}

bool is_tear_line(std::string_view line) { return line == "---" || line.starts_with("--- "); }

// The lines the code promises to guard today: "---" and white space, or
// " * Origin: " (append_body_line).
bool is_guarded_control_line(std::string_view line) {
  bool tear = line.size() >= 4 && line.starts_with("---") &&
              (line[3] == ' ' || (line[3] >= '\t' && line[3] <= '\r'));
  return tear || line.starts_with(" * Origin: ");
}

// Any line a FidoNet program takes for control structure.
bool is_control_line(std::string_view line) {
  return line.starts_with('\x01') || line.starts_with("SEEN-BY:") || is_tear_line(line) ||
         line.starts_with(" * Origin:");
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

void check_fields(const InboundMessage& message) {
  FUZZ_CHECK(message.from_name[kFromNameSize - 1] == '\0', "the from-name field is ended");
  FUZZ_CHECK(message.to_name[kToNameSize - 1] == '\0', "the to-name field is ended");
  FUZZ_CHECK(message.subject[kSubjectSize - 1] == '\0', "the subject field is ended");
  FUZZ_CHECK(std::memchr(message.origin_line, '\0', kOriginLineSize) != nullptr, "the origin line is ended");
}

// The text ends with the gateway's own tear and origin line; what comes
// before it came from the article.
std::string_view article_part(const InboundMessage& message) {
  std::string_view text = grow_buffer_view(message.text);
  std::string_view origin = message.origin_line;
  FUZZ_CHECK_TEXT(origin.starts_with(kOriginStart), "the origin pair is the gateway's", origin);
  FUZZ_CHECK_TEXT(text.ends_with(origin), "the text ends with the origin pair", text);
  if (fuzz_strict()) {
    std::string_view origin_text = origin.substr(kOriginStart.size());
    FUZZ_CHECK_TEXT(origin_text.find_first_of("\r\x01") == std::string_view::npos,
                    "the origin line is one line of text", origin);
  }
  return text.substr(0, text.size() - origin.size());
}

// Issue 11, item 2: 0x01, SEEN-BY, tear and origin lines pass through, and
// a CR inside a line starts a new one; strict mode checks the promise, the
// default what the code guards today on lines without a CR of their own.
void check_text(std::string_view input, std::string_view from_article) {
  bool lines_hold_cr = false;
  for (std::string_view line : fuzz_complete_lines(input))
    lines_hold_cr = lines_hold_cr || line.find('\r') != std::string_view::npos;
  for (std::string_view line : split_at(from_article, '\r')) {
    if (fuzz_strict()) {
      FUZZ_CHECK_TEXT(!is_control_line(line), "no line of the article is FidoNet control structure", line);
    } else if (!lines_hold_cr) {
      FUZZ_CHECK_TEXT(!is_guarded_control_line(line), "tear and origin lines of the article are defused", line);
    }
  }
}

// Issue 11, item 2: a NUL cuts a body line, and what follows it is lost.
// In strict mode the bytes after a body line's last NUL must reach the
// text (when nothing there is a byte a mend would replace).
void check_nul_cuts(std::string_view input, std::string_view text) {
  if (!fuzz_strict()) return;
  bool body = false;
  for (std::string_view line : fuzz_complete_lines(input)) {
    std::string_view seen = line.substr(0, line.find('\0'));  // what the reader's caller sees
    if (seen == ".") return;
    if (!body) {
      body = seen.empty();
      continue;
    }
    size_t nul = line.rfind('\0');
    if (nul == std::string_view::npos || line.size() >= kArticleLineSize) continue;
    std::string_view tail = line.substr(nul + 1);
    if (tail.empty() || tail.find_first_of("\r\x01") != std::string_view::npos) continue;
    FUZZ_CHECK_TEXT(text.find(tail) != std::string_view::npos, "no part of a body line is lost at a NUL", line);
  }
}

// Every kludge is "RFC-" name and value, one per header line piece; with
// strict mode none holds a CR (that would start a line in the kludge
// block) or a NUL.
void check_control(std::string_view control) {
  if (control.empty()) return;
  FUZZ_CHECK_TEXT(control.starts_with("\x01RFC-"), "the control information starts with a kludge", control);
  if (!fuzz_strict()) return;
  for (std::string_view kludge : split_at(control.substr(1), '\x01')) {
    FUZZ_CHECK_TEXT(kludge.starts_with("RFC-"), "every kludge is an RFC- kludge of a header line", kludge);
    FUZZ_CHECK_TEXT(kludge.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos,
                    "a kludge is one line", kludge);
  }
}

void check_dates(std::string_view input) {
  for (std::string_view line : fuzz_complete_lines(input)) {
    std::optional<std::tm> date = read_article_date(line);
    if (!date) continue;
    FUZZ_CHECK_TEXT(date->tm_mday >= 1 && date->tm_mday <= 31 && date->tm_mon >= 0 && date->tm_mon <= 11 &&
                        date->tm_year >= 80 && date->tm_hour <= 23 && date->tm_min <= 60 &&
                        date->tm_sec <= 60,
                    "a date read is a date", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gateway_settings.gateway_address = "2:250/10";
  gateway_settings.origin_limit = 57 - 8;
  gateway_settings.default_recipient = "All";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  InboundMessage message;
  inbound_message_reset(message, DateStamp{0x5821, 0x6000});
  assemble(input, message);
  check_fields(message);
  std::string_view from_article = article_part(message);
  check_text(input, from_article);
  check_nul_cuts(input, from_article);
  check_control(grow_buffer_view(message.control));
  check_dates(input);
  return 0;
}
