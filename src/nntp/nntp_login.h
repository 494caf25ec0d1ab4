// AUTHINFO USER/PASS (RFC 4643): the login after the greeting, and again
// when a command draws 480; and the dialogue of such exchanges as -v and
// -l show it. The password is never shown: the dialogue has
// "AUTHINFO PASS ********".
#pragma once

#include <cstddef>

#include "nntp/authfile.h"
#include "nntp/transport.h"

// How much of the connection's dialogue to show: the run's verbose and log
// levels. Standard output shows every command and reply at its levels
// (console.h); the log keeps the login's and STARTTLS's commands from -ll
// and their replies from -lll.
struct DialogueTrace {
  int verbose = 0;
  int log_level = 0;
};

// A command as sent, and as logged: `shown_argument` stands for its argument.
void dialogue_sent(const DialogueTrace& trace, const char* command, const char* shown_argument);
void dialogue_received(const DialogueTrace& trace, const char* reply);

inline constexpr const char* kHiddenPassword = "********";

// What a connection needs to log in again.
struct LoginSession {
  NewsLogin login;
  DialogueTrace trace;
};

enum class LoginOutcome {
  kAccepted,          // 281
  kRefused,           // 481, 482, 502 or any reply but 281 and 381: said on standard error
  kConnectionFailed,  // a send failed or a reply could not be read
};

// AUTHINFO USER, then AUTHINFO PASS when the server asks for it (381).
LoginOutcome nntp_login(NewsConnection& server, const LoginSession& session);

// For `reply`, just read in answer to `command` (a command line without its
// CR LF): when it is 480 and the connection has a login, logs in, sends the
// command once more and reads the reply to that into `reply`; a second 480
// stays. Without a login a 480 stays too, and standard error says that
// kelvo.cfg names no authfile. 0 when `reply` holds the reply to go by, -1
// when the login was refused or the connection failed.
int nntp_retry_after_login(NewsConnection& server, const char* command, char* reply, size_t size);
