// A FidoNet message as any editor or tosser may leave it, made into an
// article and posted: the Message-ID derived from its kludges, the text
// converted from its set, the article's header lines and the POST
// transaction's wire form, over a socket pair.
//
// Input: a u16 length and that many bytes of kelvo.cfg (the gateway
// settings and the area's set), a flag byte (bit 0: short dates; bit 1:
// control information follows the subject), a u8 length and the group's
// name (read as a kelvo.cfg key, as the area lookup needs it), the from
// and subject fields, when bit 1 says so a u8 length and that many bytes
// of control information, then the message text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gateway_settings_fuzz.h"
#include "mime/charset.h"
#include "msgapi/msgapi.h"
#include "msgbase/kludge.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"
#include "outbound/article.h"
#include "outbound/body_text.h"
#include "identity/gateway_id.h"
#include "identity/message_id.h"
#include "settings/ascii.h"
#include "settings/config.h"
#include "settings/run_options.h"

namespace {

constexpr size_t kInputMax = 60000;  // the socket pair holds the article whole
constexpr size_t kHeaderLineMax = 998;  // RFC 5322, and what servers take
constexpr DateStamp kDateWritten{0x5821, 0x6000};

struct Message {
  ConfigList config;
  GatewaySettings gateway;
  std::string group = "alt.test";
  XMSG header = {};
  std::string control;
  std::string text;  // followed by a zero byte, as the export buffer has it
  char date_style = 'n';
};

// None when the settings would end the program (gateway_settings_fuzz.h).
std::optional<Message> take_message(FuzzReader& in) {
  Message message;
  message.config = config_parse(in.bytes(in.u16()));
  std::optional<GatewaySettings> gateway = fuzz_gateway_settings(message.config);
  if (!gateway) return std::nullopt;
  message.gateway = *gateway;
  uint8_t flags = in.byte();
  message.date_style = (flags & 1) ? 's' : 'n';
  ConfigList name = config_parse(in.bytes(in.byte()));
  if (!name.empty()) message.group = name.front().key;
  std::string_view from = in.bytes(kXmsgFromSize);
  std::memcpy(message.header.from, from.data(), from.size());
  std::string_view subject = in.bytes(kXmsgSubjSize);
  std::memcpy(message.header.subj, subject.data(), subject.size());
  message.header.date_written = kDateWritten;
  // A to-name of the subject's bytes, or "All".
  if (flags & 4) std::memcpy(message.header.to, subject.data(), std::min(subject.size(), static_cast<size_t>(kXmsgToSize) - 1));
  else std::memcpy(message.header.to, "All", 3);
  if (flags & 2) message.control = in.bytes(in.byte());
  message.text = in.take_rest();
  return message;
}

// The set the job reads the message in: its kludge's, else its area's,
// with LATIN-1 for an area set that iconv does not know.
std::string message_charset(const Message& message) {
  std::string area = config_area_charset(message.config, message.group);
  if (!charset_known(area)) area = kDefaultAreaCharset;
  return charset_for_message(message.control, area);
}

// The Message-ID is a valid msg-id whenever the FTN domain makes one
// possible, and reads back as what it was derived from: a MSGID_ form the
// MSGID exactly. Nothing of the MSGID makes a line.
std::string derive_message_id(const Message& message) {
  std::string_view msgid = kludge_find(message.control, "MSGID").value_or("");
  const std::string& domain = message.gateway.ftn_domain;
  std::string id = message_id_to_post(msgid, message.header, message.text, domain);
  if (domain.find_first_of("\r\n") == std::string::npos)
    FUZZ_CHECK_TEXT(id.find_first_of("\r\n") == std::string::npos, "a Message-ID is one line", id);
  bool domain_fits = domain.size() <= 200 && message_id_is_valid("<x@" + domain + ">");
  if (!domain_fits) return id;
  if (message_id_is_unidentified(id)) {
    FUZZ_CHECK_TEXT(message_id_is_valid(id), "a NOMSGID_ form is an RFC 5536 msg-id", id);
    return id;
  }
  FUZZ_CHECK_TEXT(message_id_is_valid(id), "a Message-ID is an RFC 5536 msg-id", id);
  if (id.starts_with("<MSGID_") && msgid.find('\n') == std::string_view::npos)
    FUZZ_CHECK_TEXT(msgid_of_gated(id) == std::string(msgid),
                    "a MSGID's Message-ID gives the MSGID back exactly", id);
  return id;
}

std::vector<std::string_view> lines_of(std::string_view article) {
  std::vector<std::string_view> lines;
  for (size_t lf; (lf = article.find('\n')) != std::string_view::npos; article.remove_prefix(lf + 1))
    lines.push_back(article.substr(0, lf));
  FUZZ_CHECK_TEXT(article.empty(), "the article ends with a line end", article);
  return lines;
}

bool is_folded(std::string_view line) { return line.starts_with(' ') || line.starts_with('\t'); }

bool may_fold(std::string_view name) {
  return name == "From" || name == "Subject" || name == "X-Comment-To" || name == "Organization";
}

struct Header {
  size_t body_start = 0;  // the line after the empty one
  bool says_7bit = false;
  std::string message_id;
};

// Whether the message goes to someone other than All (in any case) or no one.
bool names_addressee(const XMSG& header) {
  std::string to(header.to, strnlen(header.to, sizeof header.to));
  for (char& c : to)
    if (c == '\r' || c == '\n') c = ' ';
  size_t first = to.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string name = to.substr(first, to.find_last_not_of(" \t") - first + 1);
  return !ascii_equal_any_case(name, "All");
}

// The header is the gateway's lines, in order, each one line (folded where
// encoded words need it) and of ASCII unless the sysop's own domain is not:
// nothing of the message makes a header line of its own.
Header check_header(const std::vector<std::string_view>& lines, const Message& message) {
  std::vector<std::string_view> names = {"Newsgroups", "From", "Subject"};
  if (names_addressee(message.header)) names.push_back("X-Comment-To");
  if (!message.gateway.origin.empty()) names.push_back("Organization");
  names.insert(names.end(), {"Message-ID", "Date", "MIME-Version", "Content-Type",
                             "Content-Transfer-Encoding"});
  bool ascii_domain = charset_is_ascii(message.gateway.domain);
  Header header;
  size_t at = 0;
  for (std::string_view name : names) {
    FUZZ_CHECK(at < lines.size(), "every header line of the gateway is there");
    std::string start = std::string(name) + ": ";
    FUZZ_CHECK_TEXT(lines[at].starts_with(start), "header lines are the gateway's, in order", lines[at]);
    if (name == "Message-ID") header.message_id = lines[at].substr(start.size());
    if (name == "Content-Transfer-Encoding") header.says_7bit = lines[at].substr(start.size()) == "7bit";
    do {
      std::string_view line = lines[at];
      FUZZ_CHECK_TEXT(line.size() <= kHeaderLineMax, "a header line is at most 998 bytes", line);
      for (char c : line) {
        FUZZ_CHECK_TEXT(c != '\r', "no CR in a header line", line);
        FUZZ_CHECK_TEXT(!ascii_domain || static_cast<unsigned char>(c) < 0x80, "a header line is ASCII", line);
      }
      ++at;
    } while (at < lines.size() && may_fold(name) && is_folded(lines[at]) && !lines[at].empty());
  }
  FUZZ_CHECK(at < lines.size(), "an empty line ends the header");
  FUZZ_CHECK_TEXT(lines[at].empty(), "an empty line ends the header", lines[at]);
  header.body_start = at + 1;
  return header;
}

// The bytes of a line end in the converted text at `at`: CR LF, CR, LF,
// the zero byte and U+008D; 0 for none.
size_t line_end_at(std::string_view text, size_t at) {
  char c = text[at];
  if (c == '\r') return text.substr(at, 2) == "\r\n" ? 2 : 1;
  if (c == '\n' || c == '\0') return 1;
  return text.substr(at, 2) == "\xC2\x8D" ? 2 : 0;
}

std::string without_line_ends(std::string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    size_t end = line_end_at(text, at);
    if (end == 0) bytes += text[at];
    at += end == 0 ? 1 : end;
  }
  return bytes;
}

size_t characters(std::string_view line) {
  size_t count = 0;
  for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Body lines are at most 70 characters, hold no line end of the text, are
// no tear line, and are the converted text's own bytes in order: only line
// ends are placed.
void check_body(const std::vector<std::string_view>& lines, const Header& header, const std::string& utf8) {
  size_t first = header.body_start;
  FUZZ_CHECK(lines.size() > first && lines.back().empty(), "a closing empty line ends the article");
  std::string body;
  bool ascii = true;
  for (size_t i = first; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    FUZZ_CHECK_TEXT(characters(line) <= static_cast<size_t>(kWrapWidth), "a body line is at most 70 characters", line);
    FUZZ_CHECK_TEXT(line.size() <= static_cast<size_t>(kWrapWidth * kUtf8CharacterBytesMax),
                    "a body line is at most 280 bytes", line);
    FUZZ_CHECK_TEXT(without_line_ends(line) == line, "a body line holds no line end", line);
    FUZZ_CHECK_TEXT(!(line.starts_with("---") && !line.starts_with("----")), "no tear line is posted", line);
    for (char c : line) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    body += line;
  }
  FUZZ_CHECK_TEXT(without_line_ends(utf8).starts_with(body), "the body is the text's bytes in order", body);
  FUZZ_CHECK(!header.says_7bit || ascii, "7bit only for a body of ASCII");
}

// The POST transaction with both replies waiting: what reaches the server
// is the article in wire form, and its first end mark is the last line.
void check_wire(const char* article, size_t length) {
  FuzzSocketPair pair = fuzz_socket_pair();
  fuzz_send_all(pair.peer, "340 send it\r\n240 thanks\r\n");
  std::unique_ptr<NewsConnection> server = plain_connection(pair.program);
  pair.program = -1;  // the connection closes it
  PostOutcome outcome = nntp_post(*server, article, length);
  size_t left = server->received.unread;
  socket_close(*server);
  std::string wire = fuzz_drain(pair.peer);
  fuzz_close(pair);
  FUZZ_CHECK(outcome == PostOutcome::kAccepted, "the server's 240 is taken");
  FUZZ_CHECK(left == 0, "both replies are read");
  std::string expected = "POST\r\n";
  std::string_view rest(article, length);
  for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
    nntp_append_wire_line(expected, rest.data(), lf);
  expected += ".\r\n";
  FUZZ_CHECK_TEXT(wire == expected, "the wire holds the article's lines, dot-stuffed", wire);
  size_t end_mark = wire.find("\r\n.\r\n");
  FUZZ_CHECK(end_mark + 5 == wire.size(), "the only end mark is the last line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kInputMax) return 0;
  FuzzReader in = fuzz_reader(data, size);
  std::optional<Message> taken = take_message(in);
  if (!taken) return 0;
  const Message& message = *taken;
  std::string charset = message_charset(message);
  std::string id = derive_message_id(message);

  GrowBuffer article{kExportBufferStep};
  buffer_reserve(article, kExportBufferStep);
  ArticleStamp stamp{id, 1700000000};
  int32_t text_length = static_cast<int32_t>(message.text.size());
  ComposedArticle composed = compose_article(article, message.group, message.header, message.text.c_str(),
                                             text_length, stamp, message.gateway, message.date_style, charset);
  FUZZ_CHECK(composed.length == article.length, "the composed length is the article's");
  std::string_view text(article.data.get(), article.length);
  FUZZ_CHECK(article.data.get()[article.length] == '\0', "a zero byte follows the article");
  FUZZ_CHECK_TEXT(text.find('\0') == std::string_view::npos, "no NUL inside the article", text);
  std::vector<std::string_view> lines = lines_of(text);
  Header header = check_header(lines, message);
  FUZZ_CHECK_TEXT(header.message_id == without_line_breaks(id.substr(0, kComposedArticleLineSize - 2 - 12)),
                  "the Message-ID line carries the derived Message-ID", header.message_id);
  check_body(lines, header, charset_to_utf8(message.text, charset).text);
  check_wire(article.data.get(), article.length);
  return 0;
}
