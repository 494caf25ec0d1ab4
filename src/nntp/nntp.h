// NNTP client commands: connect and judge the greeting, GROUP, POST, QUIT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "nntp/news_host.h"

inline constexpr size_t kResponseSize = 8192;

// A connected socket (greeting 200 or 201, or a greeting that could not be
// read), or -1. The host is the setting's (news_host_setting), with the port
// it names or the services database's nntp/tcp port. Ends the program with
// status 1 when no news host is set.
int nntp_connect(const std::optional<NewsHostSetting>& news_host);

// 1 when the group is selected (first and last written), 0 otherwise. A 2xx
// reply without three numbers counts as a refusal.
int nntp_group(int socket, const char* name, int32_t* first, int32_t* last);

// How a GROUP exchange ended.
enum class GroupOutcome {
  kSelected,          // 2xx with the three numbers: first and last written
  kRefused,           // no such group (411), a 5xx, or a 2xx without the
                      // numbers: the group is passed over
  kUnavailable,       // any other reply (400, 403, 480, ...): the server
                      // cannot serve now, and no other group would fare better
  kConnectionFailed,  // the command could not be sent or no reply came
};

// GROUP with its outcome told apart; nntp_group is this, reduced to 1 or 0.
// A reply that selects nothing is reported as "%s: %s\n" (reply, group
// name) on standard error.
GroupOutcome nntp_group_outcome(int socket, const char* name, int32_t* first, int32_t* last);

// How a POST transaction ended.
enum class PostOutcome {
  kAccepted,          // the server took the article (2xx after it)
  kRefused,           // the server answered and refused, at POST or after
                      // the article; the connection is usable for the next
  kConnectionFailed,  // a send failed or a reply could not be read: the
                      // transaction did not complete and the article must
                      // be treated as not posted
};

// The POST transaction for an article whose lines end with LF: every line
// goes out with CR LF, a leading dot doubled, then the line of one dot. At
// most `length` bytes of `text` are sent, up to its first NUL. The lines are
// gathered and written in large blocks; the server sees exactly the bytes of
// a line-by-line send.
PostOutcome nntp_post_outcome(int socket, const char* text, size_t length);

// 1 when the server accepted the article, 0 otherwise (refused or not
// completed); nntp_post_outcome tells the two apart.
int nntp_post(int socket, const char* text, size_t length);

// Sends QUIT and closes the socket; the reply is not read.
void nntp_quit(int socket);

// The article being sent, taken line by line.
struct TextCursor {
  const char* position = nullptr;
  size_t remaining = 0;
};

extern TextCursor text_cursor;

void text_cursor_start(const char* text);
// The next line with its LF, or the next size - 1 characters of a longer
// one, NUL-terminated in `buffer`. The number of characters taken; 0 when
// the text is used up; -1 when a NUL byte stands before the end (the text
// counts as used up, and the characters before the NUL are in `buffer`).
int text_cursor_line(char* buffer, size_t size);

// The reply code: the leading decimal number (blanks skipped, sign allowed),
// 0 when there is none, clamped to the range of int.
int nntp_reply_code(const char* response);

// The three numbers "%d %d %d" behind a GROUP reply's code (from the fifth
// character on). False when they are not all there or out of range.
bool nntp_parse_group_reply(const char* response, int32_t* count, int32_t* first, int32_t* last);


// Appends one article line (without its LF) in wire form: a leading dot
// doubled, then the line, then CR LF.
void nntp_append_wire_line(std::string& wire, const char* line, size_t length);
