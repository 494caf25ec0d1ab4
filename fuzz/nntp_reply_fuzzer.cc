// Reply lines of a news server that says what it likes: the reply code,
// the numbers of a GROUP reply, the judgement of an ARTICLE reply, and the
// GROUP exchange itself over a socket pair.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "inbound/fetch_article.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"

namespace {

// A reply line as the line reader hands it out: no line end, ended by NUL.
std::string reply_line(std::string_view bytes) {
  std::string line(bytes.substr(0, bytes.find_first_of(std::string_view("\0\n", 2))));
  if (line.size() >= kResponseSize) line.resize(kResponseSize - 1);
  return line;
}

bool leading_digits_are(const std::string& line, int code) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", code);
  size_t n = std::strlen(text);
  return line.compare(0, n, text) == 0 && (line.size() == n || line[n] < '0' || line[n] > '9');
}

void check_code(const std::string& line) {
  int code = nntp_reply_code(line.c_str());
  bool three_digits = line.size() >= 3 && line[0] >= '1' && line[0] <= '9' &&
                      line[1] >= '0' && line[1] <= '9' && line[2] >= '0' && line[2] <= '9' &&
                      (line.size() == 3 || line[3] < '0' || line[3] > '9');
  if (three_digits) FUZZ_CHECK_TEXT(leading_digits_are(line, code), "a three-digit code reads as itself", line);
}

void check_group_numbers(const std::string& line) {
  int32_t count = 0, first = 0, last = 0;
  if (!nntp_parse_group_reply(line.c_str(), &count, &first, &last)) return;
  char again[64];
  std::snprintf(again, sizeof again, "211 %d %d %d", count, first, last);
  int32_t count2 = 0, first2 = 0, last2 = 0;
  FUZZ_CHECK(nntp_parse_group_reply(again, &count2, &first2, &last2), "the numbers read back");
  FUZZ_CHECK_TEXT(count2 == count && first2 == first && last2 == last, "the numbers read back", line);
}

void check_article_reply(const std::string& line) {
  ArticleReply reply = classify_article_reply(line.c_str());
  if (line.starts_with('2')) FUZZ_CHECK_TEXT(reply == ArticleReply::kArticle, "2xx: an article follows", line);
  if (line.starts_with('5')) FUZZ_CHECK_TEXT(reply == ArticleReply::kFatal, "5xx ends the run", line);
  if (reply == ArticleReply::kNotFound) {
    int code = nntp_reply_code(line.c_str());
    FUZZ_CHECK_TEXT(code == 423 || code == 430, "only 423 and 430 mean no such article", line);
  }
}

// GROUP over a socket pair: the reply is waiting before the command goes out.
void check_group_exchange(const std::string& line) {
  FuzzSocketPair pair = fuzz_socket_pair();
  fuzz_send_all(pair.peer, line + "\r\n");
  int32_t first = -7, last = -7;
  GroupOutcome outcome = nntp_group_outcome(pair.program, "fuzz.group", &first, &last);
  std::string sent = fuzz_drain(pair.peer);
  fuzz_close(pair);
  FUZZ_CHECK_TEXT(sent == "GROUP fuzz.group\r\n", "GROUP goes out as one command line", sent);
  int32_t count = 0, want_first = 0, want_last = 0;
  bool selected = line.starts_with('2') && nntp_parse_group_reply(line.c_str(), &count, &want_first, &want_last);
  FUZZ_CHECK_TEXT((outcome == GroupOutcome::kSelected) == selected,
                  "a group is selected by a 2xx reply with its three numbers only", line);
  if (selected) FUZZ_CHECK(first == want_first && last == want_last, "first and last are the reply's");
  FUZZ_CHECK(receive_buffer.unread == 0, "nothing of the reply is left behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = reply_line(std::string_view(reinterpret_cast<const char*>(data), size));
  check_code(line);
  check_group_numbers(line);
  check_article_reply(line);
  check_group_exchange(line);
  return 0;
}
