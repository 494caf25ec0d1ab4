// Reply lines of a news server that says what it likes: the reply code,
// the numbers of a GROUP reply, the judgements of an ARTICLE reply and of
// the reply to a posted article, and the GROUP exchange itself over a
// socket pair.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nntp/nntp.h"
#include "nntp/nntp_stat.h"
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_three_digits(std::string_view line) {
  return line.size() >= 3 && line[0] >= '1' && line[0] <= '9' && is_digit(line[1]) &&
         is_digit(line[2]) && (line.size() == 3 || !is_digit(line[3]));
}

void check_code(const std::string& line) {
  NntpReply reply = nntp_classify_reply(line.c_str());
  int code = static_cast<int>(reply.code);
  FUZZ_CHECK_TEXT(code == nntp_reply_code(line.c_str()), "one reading of the code", line);
  if (starts_with_three_digits(line))
    FUZZ_CHECK_TEXT(leading_digits_are(line, code), "a three-digit code reads as itself", line);
  bool classed = !line.empty() && line[0] >= '1' && line[0] <= '5';
  FUZZ_CHECK_TEXT((reply.kind == ReplyClass::kNone) == !classed, "the first character gives the class", line);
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
  ArticleReply reply = nntp_article_reply(line.c_str(), 101);
  if (line.starts_with('2'))
    FUZZ_CHECK_TEXT(reply == ArticleReply::kArticle || reply == ArticleReply::kOutOfStep,
                    "2xx: an article follows", line);
  // An answer for the article asked for is never taken for another's.
  char asked[64];
  std::snprintf(asked, sizeof asked, "220 101 %s", line.c_str());
  FUZZ_CHECK_TEXT(nntp_article_reply(asked, 101) == ArticleReply::kArticle, "220 101 is article 101", line);
  if (reply == ArticleReply::kOutOfStep)
    FUZZ_CHECK_TEXT(line.starts_with('2'), "only a 2xx can be out of step", line);
  if (line.starts_with('5')) FUZZ_CHECK_TEXT(reply == ArticleReply::kFatal, "5xx ends the run", line);
  if (reply == ArticleReply::kNotFound) {
    int code = nntp_reply_code(line.c_str());
    FUZZ_CHECK_TEXT(code == 423 || code == 430, "only 423 and 430 mean no such article", line);
  }
}

// Only a refusal of the article itself settles it: a reply that says the
// server cannot take articles now must leave the message to be sent again.
void check_posted_reply(const std::string& line) {
  PostOutcome outcome = nntp_article_posted_reply(line.c_str());
  int code = nntp_reply_code(line.c_str());
  if (line.starts_with('2')) FUZZ_CHECK_TEXT(outcome == PostOutcome::kAccepted, "2xx: the article is posted", line);
  if (outcome == PostOutcome::kAccepted) FUZZ_CHECK_TEXT(line.starts_with('2'), "only 2xx posts", line);
  if (outcome == PostOutcome::kDuplicate)
    FUZZ_CHECK_TEXT(code == 435 || (code == 441 && line.find("435") != std::string::npos),
                    "only 435, or 441 that says 435, is a duplicate", line);
  if (outcome == PostOutcome::kArticleRefused)
    FUZZ_CHECK_TEXT(code == 441 || code == 437 || code == 439, "only 441, 437 and 439 refuse the article", line);
  FUZZ_CHECK(outcome != PostOutcome::kConnectionFailed, "a reply that came is no lost connection");
}

// The Message-ID of a STAT reply decides whether a server lagged or was
// renumbered: it is taken only from a 223, whole, in its brackets.
void check_stat_reply(const std::string& line) {
  std::optional<std::string> id = nntp_stat_message_id(line.c_str());
  if (!id) return;
  FUZZ_CHECK_TEXT(line.starts_with("223 "), "only a 223 names an article", line);
  FUZZ_CHECK_TEXT(id->size() >= 3 && id->front() == '<' && id->back() == '>',
                  "a Message-ID in its brackets", line);
  FUZZ_CHECK_TEXT(id->find_first_of(" \t\r\n") == std::string::npos, "one field", line);
  FUZZ_CHECK_TEXT(line.find(*id) != std::string::npos, "taken from the reply", line);
}

// The words of a line between blanks.
std::vector<std::string> fuzz_words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

// GROUP over a socket pair: the reply is waiting before the command goes out.
void check_group_exchange(const std::string& line) {
  FuzzSocketPair pair = fuzz_socket_pair();
  fuzz_send_all(pair.peer, line + "\r\n");
  std::unique_ptr<NewsConnection> server = plain_connection(pair.program);
  pair.program = -1;  // the connection closes it
  int32_t first = -7, last = -7;
  GroupOutcome outcome = nntp_group(*server, "fuzz.group", &first, &last);
  size_t left = server->received.unread;
  socket_close(*server);
  std::string sent = fuzz_drain(pair.peer);
  fuzz_close(pair);
  FUZZ_CHECK_TEXT(sent == "GROUP fuzz.group\r\n", "GROUP goes out as one command line", sent);
  int32_t count = 0, want_first = 0, want_last = 0;
  bool numbered = line.starts_with('2') && nntp_parse_group_reply(line.c_str(), &count, &want_first, &want_last);
  bool answered = outcome == GroupOutcome::kSelected || outcome == GroupOutcome::kOutOfStep;
  FUZZ_CHECK_TEXT(answered == numbered,
                  "a group is selected, or the answer taken for another's, by a 2xx reply with its "
                  "three numbers only", line);
  if (outcome == GroupOutcome::kSelected)
    FUZZ_CHECK(first == want_first && last == want_last, "first and last are the reply's");
  // The answer to another GROUP names that group after the numbers.
  if (outcome == GroupOutcome::kOutOfStep)
    FUZZ_CHECK_TEXT(fuzz_words(line).size() >= 5 && fuzz_words(line)[4] != "fuzz.group",
                    "only a reply naming another group is out of step", line);
  if (numbered && fuzz_words(line).size() == 4)
    FUZZ_CHECK_TEXT(outcome == GroupOutcome::kSelected, "a reply without a name selects", line);
  bool refused = !numbered && (line.starts_with('2') || line.starts_with('5') ||
                               nntp_reply_code(line.c_str()) == 411);
  FUZZ_CHECK_TEXT((outcome == GroupOutcome::kRefused) == refused,
                  "411, 5xx and a 2xx without numbers pass the group over; nothing else does", line);
  FUZZ_CHECK(outcome != GroupOutcome::kConnectionFailed, "a reply that came is no lost connection");
  FUZZ_CHECK(left == 0, "nothing of the reply is left behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = reply_line(std::string_view(reinterpret_cast<const char*>(data), size));
  check_code(line);
  check_group_numbers(line);
  check_article_reply(line);
  check_posted_reply(line);
  check_stat_reply(line);
  check_group_exchange(line);
  return 0;
}
