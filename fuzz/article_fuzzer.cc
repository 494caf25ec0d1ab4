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
#include "mime/charset.h"
#include "settings/ascii.h"
#include "settings/run_options.h"
#include "settings/text_split.h"

namespace {

constexpr std::string_view kOriginStart = "---\r * Origin: ";

GatewaySettings gateway;
constexpr DateStamp kNow{0x5821, 0x6000};

// The lines of the input as the line reader hands them out, NULs and all:
// complete lines cut into pieces of `width` characters, each piece marked
// with where it stands in its line; with `empty_tails`, a line that fills
// its last piece gets an empty piece for its line end, as the reader gives
// when the line end comes in a receive of its own. Then the end mark, when
// the input lacks one (a cut article is never stored, so only complete
// ones are worth checking).
std::vector<ArticlePiece> received_pieces(std::string_view bytes, size_t width, bool empty_tails) {
  std::vector<ArticlePiece> pieces;
  for (std::string_view line : fuzz_complete_lines(bytes)) {
    bool begins = true;
    do {
      std::string_view text = line.substr(0, width);
      line.remove_prefix(text.size());
      bool tail_follows = empty_tails && line.empty() && text.size() == width;
      pieces.push_back(ArticlePiece{text, begins, line.empty() && !tail_follows});
      if (tail_follows) pieces.push_back(ArticlePiece{{}, false, true});
      begins = false;
    } while (!line.empty());
  }
  pieces.push_back(ArticlePiece{"."});
  return pieces;
}

// The pieces the assembly took, up to the one that completed it.
size_t assemble(const std::vector<ArticlePiece>& pieces, ArticleAssembly& assembly, InboundMessage& message) {
  size_t taken = 0;
  while (assembly.phase != ArticlePhase::kComplete)
    article_take_piece(assembly, message, pieces[taken++], gateway);
  return taken;
}

// The lines before the end mark, each as the server sent it (dot-stuffed).
std::vector<std::string_view> article_lines(std::string_view input) {
  std::vector<std::string_view> lines;
  for (std::string_view line : fuzz_complete_lines(input)) {
    if (line == ".") break;
    lines.push_back(line);
  }
  return lines;
}

bool is_tear_line(std::string_view line) { return line == "---" || line.starts_with("--- "); }

// Any line a FidoNet program takes for control structure, as this target
// reads it, apart from the code's own checker.
bool is_control_line(std::string_view line) {
  return line.starts_with('\x01') || line.starts_with("SEEN-BY:") || is_tear_line(line) ||
         line.starts_with(" * Origin:");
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

// After the text is split at every CR, no line that came
// from the article is control structure, and it holds no 0x01 or NUL.
void check_text(std::string_view from_article) {
  FUZZ_CHECK_TEXT(from_article.find_first_of(std::string_view("\x01\0", 2)) == std::string_view::npos,
                  "no 0x01 or NUL of the article reaches the text", from_article);
  for (std::string_view line : text_split(from_article, '\r'))
    FUZZ_CHECK_TEXT(!is_control_line(line), "no line of the article is FidoNet control structure", line);
}

// Every kludge is "RFC-" name and value, one per header line piece, and
// none holds a CR (that would start a line in the kludge block) or a NUL.
void check_control(std::string_view control) {
  if (control.empty()) return;
  FUZZ_CHECK_TEXT(control.starts_with("\x01RFC-"), "the control information starts with a kludge", control);
  for (std::string_view kludge : text_split(control.substr(1), '\x01')) {
    FUZZ_CHECK_TEXT(kludge.starts_with("RFC-"), "every kludge is an RFC- kludge of a header line", kludge);
    FUZZ_CHECK_TEXT(kludge.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                    "a kludge is one line", kludge);
  }
}

// A plain article: no MIME header line (whose encodings and sets would
// make other text of the body) and a body of ASCII (which every set keeps
// as it is).
bool is_plain(const std::vector<std::string_view>& lines) {
  bool body = false;
  for (std::string_view sent : lines) {
    std::string_view line = unstuff_dot(sent);
    if (!body && (ascii_starts_with_any_case(line, "content-") || ascii_starts_with_any_case(line, "mime-"))) return false;
    if (body)
      for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    body = body || line.empty();
  }
  return true;
}

// A body line of a plain article is kept whole: each of its parts between
// CRs, with 0x01 and NUL as the stand-in, reaches the text as a line (the
// parts a tosser would act on are changed on purpose, and not looked for).
// Before the NUL mend a NUL cut a line and what followed it was lost.
void check_body_kept(const std::vector<std::string_view>& lines, std::string_view text) {
  if (!is_plain(lines)) return;
  bool body = false;
  size_t from = 0;
  for (std::string_view sent : lines) {
    std::string_view line = unstuff_dot(sent);
    if (!body) {
      body = line.empty();
      continue;
    }
    for (std::string_view part : text_split(line, '\r')) {
      std::string kept(part);
      for (char& c : kept)
        if (c == '\x01' || c == '\0') c = kControlByteStandIn;
      if (control_line_kind(kept) != ControlLine::kText) continue;
      kept += '\r';
      size_t at = text.find(kept, from);
      FUZZ_CHECK_TEXT(at != std::string_view::npos, "no part of a body line is lost", sent);
      from = at + kept.size();
    }
  }
}

// A text whose files were left out names each of them, in their order,
// by the line that stands in its place, in the area's set as the text is.
void check_files_named(const ArticleAssembly& assembly, std::string_view text,
                       std::string_view area_charset) {
  size_t from = 0;
  for (const BinaryBlock& block : assembly.binaries) {
    std::string named = binary_block_line(block);
    std::optional<CharsetConversion> converted = charset_convert(named, "UTF-8", area_charset);
    std::string line = (converted ? converted->text : named) + "\r";
    size_t at = text.find(line, from);
    FUZZ_CHECK_TEXT(at != std::string_view::npos, "a file left out is named where it stood", line);
    from = at + line.size();
  }
}

// The first part in which two messages differ, both ways round; empty
// when they are the same.
std::string difference(const InboundMessage& a, const InboundMessage& b) {
  struct Part {
    const char* name;
    std::string_view a, b;
  };
  const Part parts[] = {
      {"from", a.from_name, b.from_name},
      {"to", a.to_name, b.to_name},
      {"subject", a.subject, b.subject},
      {"origin", a.origin_line, b.origin_line},
      {"text", grow_buffer_view(a.text), grow_buffer_view(b.text)},
      {"control", grow_buffer_view(a.control), grow_buffer_view(b.control)},
  };
  for (const Part& part : parts)
    if (part.a != part.b) return std::string(part.name) + ": " + std::string(part.a) + " | " + std::string(part.b);
  if (a.date_written.date != b.date_written.date || a.date_written.time != b.date_written.time) return "date";
  return "";
}

// Where the line read cut a long line changes nothing of the message: the
// pieces of a line are taken as the line they make. Pieces of at least two
// characters, as every buffer of the reader gives: from one, the end mark
// itself could come in two pieces.
void check_any_cut(std::string_view input, const InboundMessage& message) {
  size_t width = 2 + input.size() % 60;
  std::vector<ArticlePiece> pieces = received_pieces(input, width, input.size() % 2 == 0);
  ArticleAssembly assembly;
  InboundMessage cut;
  inbound_message_reset(cut, kNow, gateway);
  assemble(pieces, assembly, cut);
  std::string differs = difference(cut, message);
  FUZZ_CHECK_TEXT(differs.empty(), "how the line read cuts the lines does not change the message", differs);
}

// An article over maxarticle keeps nothing: it is read to its end mark and
// counted, each line with its CR LF, and the message is released.
void check_oversize(const std::vector<ArticlePiece>& pieces, const std::vector<std::string_view>& lines) {
  uint64_t size = 0;
  for (std::string_view line : lines) size += line.size() + 2;
  if (size == 0) return;
  ArticleAssembly assembly;
  assembly.most_kept = size - 1;
  InboundMessage message;
  inbound_message_reset(message, kNow, gateway);
  assemble(pieces, assembly, message);
  FUZZ_CHECK(assembly.oversize, "an article over maxarticle is not to be stored");
  FUZZ_CHECK(assembly.size == size, "an article's size counts every line with its CR LF");
  FUZZ_CHECK(message.text.capacity == 0 && message.control.capacity == 0 && assembly.header.capacity == 0 &&
                 assembly.body.capacity == 0,
             "an article over maxarticle keeps nothing");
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
  inbound_message_reset(message, kNow, gateway);
  std::vector<ArticlePiece> pieces = received_pieces(input, kReceivedArticleLineSize - 1, false);
  ArticleAssembly assembly;
  assemble(pieces, assembly, message);
  FUZZ_CHECK(!assembly.oversize, "an article within maxarticle is stored");
  check_fields(message);
  // The code's own statement of the promise first, then this target's.
  std::optional<std::string> fault = control_structure_fault(message);
  FUZZ_CHECK_TEXT(!fault, "an imported message keeps the control-structure promise", fault.value_or(""));
  std::string_view from_article = article_part(message);
  check_text(from_article);
  check_control(grow_buffer_view(message.control));
  std::vector<std::string_view> lines = article_lines(input);
  if (assembly.binaries.empty())
    check_body_kept(lines, from_article);
  else
    check_files_named(assembly, from_article, message.charsets.area);
  check_dates(input);
  check_any_cut(input, message);
  check_oversize(pieces, lines);
  return 0;
}
