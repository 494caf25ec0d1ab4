// NNTP client commands: connect and judge the greeting, GROUP, POST,
// ARTICLE, QUIT; and what the server's replies mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "nntp/news_server.h"
#include "nntp/transport.h"
#include "settings/job_outcome.h"
#include "settings/run_options.h"

inline constexpr size_t kResponseSize = 8192;

// The reply codes the client tells apart. A reply may carry any other
// number; the field that holds it is a ReplyCode all the same.
enum class ReplyCode : int {
  kReadyPostingAllowed = 200,
  kReadyNoPosting = 201,
  kAuthenticationAccepted = 281,
  kPasswordRequired = 381,
  kTlsGoAhead = 382,
  kNoSuchGroup = 411,
  kNoArticleWithThatNumber = 423,
  kNoArticleWithThatId = 430,
  kArticleNotWanted = 435,   // IHAVE's "already have it"; INN puts it after a 441
  kTransferRejected = 437,
  kArticleRejected = 439,    // TAKETHIS's refusal
  kPostingNotPermitted = 440,
  kPostingFailed = 441,
  kAuthenticationRequired = 480,
  kNoPermission = 502,
};

// The class of a reply, told by its first character: 1 information, 2 the
// command is done, 3 go on, 4 not now, 5 never. A line that begins with
// anything else is of no class.
enum class ReplyClass {
  kInformation,
  kCompleted,
  kContinue,
  kTransientFailure,
  kPermanentFailure,
  kNone,
};

struct NntpReply {
  ReplyClass kind;
  ReplyCode code;  // nntp_reply_code of the line
};

// What a reply line says; every judgement of a reply starts here.
NntpReply nntp_classify_reply(const char* line);

// The reply code: the leading decimal number (blanks skipped, sign allowed),
// 0 when there is none, clamped to the range of int.
int nntp_reply_code(const char* response);

// What the first line of the server's answer to ARTICLE means.
enum class ArticleReply {
  kArticle,      // 2xx: the article follows
  kOutOfStep,    // 2xx for an article of another number: the answer to
                 // some other request, so client and server have lost step
  kNotFound,     // 423, 430: no such article, nothing to ask again
  kUnavailable,  // any other 1xx, 3xx or 4xx: the server cannot serve now
  kFatal,        // 5xx: the program is to end with status 8
};

// Judges `reply`, the first line of the answer to ARTICLE `number`. A 2xx
// names the article's number after its code; one that names none is taken
// at its word.
ArticleReply nntp_article_reply(const char* reply, int32_t number);

// How nntp_connect ended. Every outcome but kConnected has been reported.
enum class ConnectOutcome {
  kConnected,        // ready for commands
  kNoNewsHost,       // neither NEWSSERVER nor the newsserver key names a host
  kBadSetting,       // the host text, a TLS or login key, the authfile or the
                     // tlscafile cannot be used, or the services database has
                     // no port: nothing was sent
  kUnreachable,      // no connection to the server
  kGreetingRefused,  // the greeting turned the client away (502, or an unexpected code)
  kTlsFailed,        // STARTTLS refused, the handshake failed or the certificate was refused
  kLoginRefused,     // AUTHINFO refused
  kConnectionLost,   // the connection failed, or the server let the time-out
                     // pass, while TLS or the login was set up
};

// The outcome of a job whose connection could not be made: no job that
// needs the server can run without a news host; after every other failure
// the next run does the rest.
JobOutcome nntp_connect_failure_outcome(ConnectOutcome outcome);

struct ConnectResult {
  std::unique_ptr<NewsConnection> server;  // only with kConnected
  ConnectOutcome outcome;
  bool greeted = false;  // the greeting was read and let the client in
};

// Connects, judges the greeting (200 or 201), and sets up TLS and the login
// as the settings say: with tls yes the handshake comes first, with
// starttls after the greeting; AUTHINFO follows both. The certificate is
// verified and nothing goes out in the clear after STARTTLS was refused; a
// password goes out only over TLS, unless authplain allows it. The port is
// the one the host names, else the services database's nntps/tcp (tls yes)
// or nntp/tcp. A greeting that cannot be read still hands over the
// connection when nothing else is to be set up on it. The dialogue of TLS
// and the login is shown by the verbose and log levels of `options`. The
// connect, the TLS handshake and every later wait for the server end after
// the setting's timeout_seconds; a time-out is reported ("Timed out after N
// s waiting for HOST:PORT to ..."), and leaves the connection failing like
// a lost one. Ends the program with status 1 when no news host is set.
ConnectResult nntp_connect(const NewsServerSetting& setting, const RunOptions& options);

// How a GROUP exchange ended.
enum class GroupOutcome {
  kSelected,          // 2xx with the three numbers: first and last written
  kRefused,           // no such group (411), a 5xx, or a 2xx without the
                      // numbers: the group is passed over
  kUnavailable,       // any other reply (400, 403, 480, ...): the server
                      // cannot serve now, and no other group would fare better
  kConnectionFailed,  // the command could not be sent or no reply came
  kOutOfStep,         // a 2xx that names another group: the answer to some
                      // other request, so client and server have lost step
};

// Judges `reply`, the answer to GROUP `name`: the numbers of a group
// selected go to first and last. A 2xx naming no group is taken at its word.
GroupOutcome nntp_group_reply(const char* reply, const char* name, int32_t* first, int32_t* last);

// One command line and its reply, into `reply` of kResponseSize bytes; a
// 480 is answered with the login and the command sent again, once. 0, or
// -1 when the command could not be sent or no reply came (none is waited
// for when the command did not go out).
int nntp_exchange(NewsConnection& server, const std::string& command, char* reply);

// GROUP: selects the group (first and last written). A reply that selects
// nothing is reported as "%s: %s\n" (reply, group name) on standard error.
GroupOutcome nntp_group(NewsConnection& server, const char* name, int32_t* first, int32_t* last);

// How a POST transaction ended. Only a refusal of the article itself, or
// the news that the server has it already, settles the article for good;
// every other refusal says the server cannot take articles now, so the
// article must be offered again later.
enum class PostOutcome {
  kAccepted,          // 2xx after the article
  kDuplicate,         // the server has an article of this Message-ID already:
                      // 435 after the article, or 441 whose text begins with
                      // 435 (INN's "441 435 Duplicate")
  kArticleRefused,    // any other 441, or 437 or 439, after the article
  kServerRefused,     // POST answered with anything but a 3xx (440, 480,
                      // 400, 5xx, ...: nothing of the article was sent), or
                      // any other reply after the article
  kConnectionFailed,  // a send failed or a reply could not be read: the
                      // transaction did not complete and the article must
                      // be treated as not posted
};

// What a reply to the end of an article means.
PostOutcome nntp_article_posted_reply(const char* reply);

// The POST transaction for an article whose lines end with LF: every line
// goes out with CR LF, a leading dot doubled, then the line of one dot. At
// most `length` bytes of `text` are sent, up to its first NUL. The lines are
// gathered and written in large blocks; the server sees exactly the bytes of
// a line-by-line send. A refusal is reported on standard error: for 440 at
// POST "You cannot post to this server.", for 441 after the article
// "Article not accepted by server; not posted.", then the reply line; a
// duplicate is not reported. The reply that ended the transaction goes to
// `reply` when it is given (empty when none was read). After a refusal or
// a duplicate the connection serves the next POST.
PostOutcome nntp_post(NewsConnection& server, const char* text, size_t length,
                      std::string* reply = nullptr);

// nntp_post in its three steps, for posts that wait for their replies side
// by side on several connections: sends POST (0, or -1 when the send
// failed: kConnectionFailed); then, once the reply is there, reads it and
// sends the article, or ends the transaction with its outcome; then, once
// the reply to the article is there, reads it.
int nntp_post_begin(NewsConnection& server);
std::optional<PostOutcome> nntp_post_send(NewsConnection& server, const char* text, size_t length,
                                          std::string* reply);
PostOutcome nntp_post_end(NewsConnection& server, std::string* reply);

// Appends `command` and CR LF to `commands`, a pipelined send being built;
// the dialogue shows it as a command sent.
void nntp_append_command(std::string& commands, const std::string& command);

// Appends ARTICLE for each of `numbers`, in that order.
void nntp_append_article_commands(std::string& commands, std::span<const int32_t> numbers);

// Sends ARTICLE for each of `numbers`, in that order and in one send; the
// answers are read by the caller, in the same order (nntp_article_reply
// judges the first line of each). 0, or -1 when the send failed.
int nntp_request_articles(NewsConnection& server, std::span<const int32_t> numbers);

// Sends QUIT and closes the connection; the reply is not read.
void nntp_quit(NewsConnection& server);

// The article being sent, taken line by line.
struct TextCursor {
  const char* position = nullptr;
  size_t remaining = 0;
};

// A cursor at the start of `text`, over at most `length` bytes of it (up to
// its NUL when it is shorter).
TextCursor text_cursor_start(const char* text, size_t length = SIZE_MAX);
// The next line with its LF, or the next size - 1 characters of a longer
// one, NUL-terminated in `buffer`. The number of characters taken; 0 when
// the text is used up; -1 when a NUL byte stands before the end (the text
// counts as used up, and the characters before the NUL are in `buffer`).
int text_cursor_line(TextCursor& cursor, char* buffer, size_t size);

// The three numbers "%d %d %d" behind a GROUP reply's code (from the fifth
// character on). False when they are not all there or out of range.
bool nntp_parse_group_reply(const char* response, int32_t* count, int32_t* first, int32_t* last);

// Appends one article line (without its LF) in wire form: a leading dot
// doubled, then the line, then CR LF.
void nntp_append_wire_line(std::string& wire, const char* line, size_t length);
