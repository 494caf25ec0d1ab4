// A FidoNet message as any editor or tosser may leave it, made into an
// article and posted: the body text conversion, the article's header
// lines and the POST transaction's wire form, over a socket pair.
//
// Input: a u16 length and that many bytes of kelvo.cfg (the gateway
// settings), a flag byte, a u8 length and the group's name (read as a
// kelvo.cfg key, as the area lookup needs it), the from and subject
// fields, then the message text.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "msgapi/msgapi.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"
#include "outbound/article.h"
#include "outbound/body_text.h"
#include "run/config.h"
#include "run/run_options.h"

namespace {

constexpr size_t kInputMax = 60000;  // the socket pair holds the article whole

struct Message {
  std::string group = "alt.test";
  XMSG header = {};
  std::string text;  // followed by a zero byte, as the export buffer has it
  char date_style = 'n';
};

Message take_message(FuzzReader& in) {
  std::string_view settings = in.bytes(in.u16());
  config_set_entries(config_parse(settings));
  gateway_settings = options_gateway_settings();
  Message message;
  message.date_style = (in.byte() & 1) ? 's' : 'n';
  std::vector<ConfigEntry> name = config_parse(in.bytes(in.byte()));
  if (!name.empty()) message.group = name.front().key;
  std::string_view from = in.bytes(kXmsgFromSize);
  std::memcpy(message.header.from, from.data(), from.size());
  std::string_view subject = in.bytes(kXmsgSubjSize);
  std::memcpy(message.header.subj, subject.data(), subject.size());
  message.text = in.take_rest();
  return message;
}

std::vector<std::string_view> lines_of(std::string_view article) {
  std::vector<std::string_view> lines;
  for (size_t lf; (lf = article.find('\n')) != std::string_view::npos; article.remove_prefix(lf + 1))
    lines.push_back(article.substr(0, lf));
  FUZZ_CHECK_TEXT(article.empty(), "the article ends with a line end", article);
  return lines;
}

// The header is the gateway's lines, in order, each one line: nothing of
// the message makes a header line of its own.
size_t check_header(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> names = {"Newsgroups", "From", "Subject"};
  if (!gateway_settings.origin.empty()) names.push_back("Organization");
  names.insert(names.end(), {"Message-ID", "Date"});
  FUZZ_CHECK(lines.size() > names.size(), "the header lines and the empty line are there");
  for (size_t i = 0; i < names.size(); ++i) {
    std::string start = std::string(names[i]) + ": ";
    FUZZ_CHECK_TEXT(lines[i].starts_with(start), "header lines are the gateway's, in order", lines[i]);
    FUZZ_CHECK_TEXT(lines[i].find('\r') == std::string_view::npos, "no CR in a header value", lines[i]);
    FUZZ_CHECK(lines[i].size() <= kArticleLineSize - 2, "a header line fits the line buffer");
  }
  FUZZ_CHECK_TEXT(lines[names.size()].empty(), "an empty line ends the header", lines[names.size()]);
  return names.size() + 1;
}

bool is_line_end(char c) { return c == '\r' || c == '\n' || c == '\0' || c == '\x8D'; }

// Body lines are at most 70 characters, hold no line end of the text, and
// are the text's own bytes in order: only line ends are placed.
void check_body(const std::vector<std::string_view>& lines, size_t first, const std::string& text) {
  FUZZ_CHECK(lines.size() > first && lines.back().empty(), "a closing empty line ends the article");
  std::string body;
  for (size_t i = first; i + 1 < lines.size(); ++i) {
    FUZZ_CHECK_TEXT(lines[i].size() <= static_cast<size_t>(kWrapWidth), "a body line is at most 70 characters", lines[i]);
    for (char c : lines[i]) FUZZ_CHECK_TEXT(!is_line_end(c), "a body line holds no line end", lines[i]);
    body += lines[i];
  }
  std::string bytes;
  for (char c : text)
    if (!is_line_end(c)) bytes += c;
  FUZZ_CHECK_TEXT(bytes.starts_with(body), "the body is the text's bytes in order", body);
}

// The POST transaction with both replies waiting: what reaches the server
// is the article in wire form, and its first end mark is the last line.
void check_wire(const char* article, size_t length) {
  FuzzSocketPair pair = fuzz_socket_pair();
  fuzz_send_all(pair.peer, "340 send it\r\n240 thanks\r\n");
  PostOutcome outcome = nntp_post_outcome(pair.program, article, length);
  std::string wire = fuzz_drain(pair.peer);
  fuzz_close(pair);
  FUZZ_CHECK(outcome == PostOutcome::kAccepted, "the server's 240 is taken");
  FUZZ_CHECK(receive_buffer.unread == 0, "both replies are read");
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
  Message message = take_message(in);
  run_options.date_style = message.date_style;

  GrowableBuffer article;
  buffer_reserve(article, 4000);
  ArticleStamp stamp{1700000000, 1, 4242};
  ComposedArticle composed = compose_article(article, message.group, message.header, message.text.c_str(),
                                             static_cast<int32_t>(message.text.size()), stamp);
  FUZZ_CHECK(composed.length == article.length, "the composed length is the article's");
  std::string_view text(article.data.get(), article.length);
  FUZZ_CHECK(article.data.get()[article.length] == '\0', "a zero byte follows the article");
  FUZZ_CHECK_TEXT(text.find('\0') == std::string_view::npos, "no NUL inside the article", text);
  std::vector<std::string_view> lines = lines_of(text);
  check_body(lines, check_header(lines), message.text);
  check_wire(article.data.get(), article.length);
  config_set_entries({});
  return 0;
}
