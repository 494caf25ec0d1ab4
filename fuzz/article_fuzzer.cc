// An article as anyone who can post to a carried group may write it, made
// into the FidoNet message Kelvo stores: header translation, body lines,
// the gateway's own tear and origin line. The input is what the server
// sends after the ARTICLE reply, split as the line reader splits it.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "inbound/article_lines.h"
#include "inbound/control_lines.h"
#include "inbound/header_translate.h"
#include "settings/run_options.h"

namespace {

constexpr std::string_view kOriginStart = "---\r * Origin: ";

GatewaySettings gateway;

// The lines of the input as the line reader hands them out, NULs and all:
// complete lines cut into pieces of kReceivedArticleLineSize - 1
// characters, then the end mark when the input lacks one (a cut article is
// never stored, so only complete ones are worth checking).
std::vector<std::string_view> received_pieces(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  const size_t width = kReceivedArticleLineSize - 1;
  for (std::string_view line : fuzz_complete_lines(bytes)) {
    do {
      pieces.push_back(line.substr(0, width));
      line.remove_prefix(std::min(width, line.size()));
    } while (!line.empty());
  }
  pieces.push_back(".");
  return pieces;
}

// The pieces the assembly took, up to the one that completed it.
size_t assemble(const std::vector<std::string_view>& pieces, InboundMessage& message) {
  ArticleAssembly assembly;
  size_t taken = 0;
  while (assembly.phase != ArticlePhase::kComplete)
    article_take_line(assembly, message, pieces[taken++], gateway);
  return taken;
}

bool is_tear_line(std::string_view line) { return line == "---" || line.starts_with("--- "); }

// Any line a FidoNet program takes for control structure, as this target
// reads it, apart from the code's own checker.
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
  std::string_view origin_text = origin.substr(kOriginStart.size());
  FUZZ_CHECK_TEXT(origin_text.find_first_of("\r\n\x01") == std::string_view::npos,
                  "the origin line is one line of text", origin);
  return text.substr(0, text.size() - origin.size());
}

// Issue 11, item 2: after the text is split at every CR, no line that came
// from the article is control structure, and it holds no 0x01 or NUL.
void check_text(std::string_view from_article) {
  FUZZ_CHECK_TEXT(from_article.find_first_of(std::string_view("\x01\0", 2)) == std::string_view::npos,
                  "no 0x01 or NUL of the article reaches the text", from_article);
  for (std::string_view line : split_at(from_article, '\r'))
    FUZZ_CHECK_TEXT(!is_control_line(line), "no line of the article is FidoNet control structure", line);
}

// Every kludge is "RFC-" name and value, one per header line piece, and
// none holds a CR (that would start a line in the kludge block) or a NUL.
void check_control(std::string_view control) {
  if (control.empty()) return;
  FUZZ_CHECK_TEXT(control.starts_with("\x01RFC-"), "the control information starts with a kludge", control);
  for (std::string_view kludge : split_at(control.substr(1), '\x01')) {
    FUZZ_CHECK_TEXT(kludge.starts_with("RFC-"), "every kludge is an RFC- kludge of a header line", kludge);
    FUZZ_CHECK_TEXT(kludge.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                    "a kludge is one line", kludge);
  }
}

// A body line is kept whole: each of its parts between CRs, with 0x01 and
// NUL as the stand-in, reaches the text as a line (the parts a tosser
// would act on are changed on purpose, and not looked for). Before the NUL
// mend a NUL cut a line and what followed it was lost.
void check_body_kept(const std::vector<std::string_view>& pieces, size_t taken, std::string_view text) {
  bool body = false;
  size_t from = 0;
  for (size_t i = 0; i + 1 < taken; ++i) {
    std::string_view line = unstuff_dot(pieces[i]);
    if (!body) {
      body = line.empty();
      continue;
    }
    for (std::string_view part : split_at(line, '\r')) {
      std::string kept(part);
      for (char& c : kept)
        if (c == '\x01' || c == '\0') c = kControlByteStandIn;
      if (control_line_kind(kept) != ControlLine::kText) continue;
      kept += '\r';
      size_t at = text.find(kept, from);
      FUZZ_CHECK_TEXT(at != std::string_view::npos, "no part of a body line is lost", pieces[i]);
      from = at + kept.size();
    }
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
  gateway.gateway_address = "2:250/10";
  gateway.origin_limit = 57 - 8;
  gateway.default_recipient = "All";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  InboundMessage message;
  inbound_message_reset(message, DateStamp{0x5821, 0x6000}, gateway);
  std::vector<std::string_view> pieces = received_pieces(input);
  size_t taken = assemble(pieces, message);
  check_fields(message);
  // The code's own statement of the promise first, then this target's.
  std::optional<std::string> fault = control_structure_fault(message);
  FUZZ_CHECK_TEXT(!fault, "an imported message keeps the control-structure promise",
                  fault.value_or(""));
  std::string_view from_article = article_part(message);
  check_text(from_article);
  check_control(grow_buffer_view(message.control));
  check_body_kept(pieces, taken, from_article);
  check_dates(input);
  return 0;
}
