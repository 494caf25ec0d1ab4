/*
 * Carries the AUTHINFO login over a news connection in one or two rounds, each a command sent and
 * its reply read by one helper, and decides by the reply's code alone. That helper takes the
 * argument twice, as sent and as shown, which is how the password stays out of the dialogue. A
 * later command that drew 480 goes through the same login, using the session kept on the
 * connection, and is then repeated once. Failures of the login and of the connection both reach
 * that command's caller as -1.
 */
#include "nntp/nntp_login.h"

#include <string.h>

#include <cstdio>
#include <string>

#include "nntp/nntp.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/report.h"

namespace {

// Sends `command` and `argument`, showing `shown` for the argument, and
// reads the reply. False when the connection failed.
bool exchange(NewsConnection& server, const DialogueTrace& trace, const char* command,
              const std::string& argument, const char* shown, char* reply, size_t size) {
  // Sent as raw bytes, so that the line with the password can be wiped:
  // shown here, with what stands for the argument.
  console_trace_command(std::string(command) + " " + shown);
  dialogue_sent(trace, command, shown);
  // Set before the send because a time-out report is worded from it: "... to answer AUTHINFO
  // USER". The argument is left out, so no password can get into that message.
  server.awaiting = std::string("answer ") + command;
  std::string line = std::string(command) + " " + argument + "\r\n";
  // The result is kept and looked at after the wipe, so the line is cleared when the send fails
  // too.
  int sent = socket_send(server, line.data(), line.size());
  explicit_bzero(line.data(), line.size());
  if (sent != 0 || socket_read_reply(server, reply, size) != 0) return false;
  dialogue_received(trace, reply);
  return true;
}

LoginOutcome refused(const LoginSession& session, const char* reply) {
  report_error("The news server refused the login of " + session.login.user + ": " + reply);
  return LoginOutcome::kRefused;
}

}  // namespace

void dialogue_sent(const DialogueTrace& trace, const char* command, const char* shown_argument) {
  if (trace.log_level >= 2) log_event("Req:", command, shown_argument);
}

void dialogue_received(const DialogueTrace& trace, const char* reply) {
  if (trace.log_level >= 3) log_event("Rcv:", reply, "");
}

LoginOutcome nntp_login(NewsConnection& server, const LoginSession& session) {
  const NewsLogin& login = session.login;
  char reply[kResponseSize];
  if (!exchange(server, session.trace, "AUTHINFO USER", login.user, login.user.c_str(), reply,
                sizeof reply))
    return LoginOutcome::kConnectionFailed;
  ReplyCode code = nntp_classify_reply(reply).code;
  if (code == ReplyCode::kPasswordRequired) {
    if (!exchange(server, session.trace, "AUTHINFO PASS", login.password, kHiddenPassword, reply,
                  sizeof reply))
      return LoginOutcome::kConnectionFailed;
    code = nntp_classify_reply(reply).code;
  }
  if (code == ReplyCode::kAuthenticationAccepted) return LoginOutcome::kAccepted;
  // Anything but 281 ends here, including a second 381 in answer to AUTHINFO PASS.
  return refused(session, reply);
}

int nntp_retry_after_login(NewsConnection& server, const char* command, char* reply, size_t size) {
  if (nntp_classify_reply(reply).code != ReplyCode::kAuthenticationRequired) return 0;
  if (!server.login) {
    report_error("The news server asks for a login, and kelvo.cfg names no authfile.");
    // The 480 stays in `reply` and 0 tells the caller to judge it as an ordinary answer.
    return 0;
  }
  const LoginSession& session = *server.login;
  dialogue_received(session.trace, reply);
  if (nntp_login(server, session) != LoginOutcome::kAccepted) return -1;
  dialogue_sent(session.trace, command, "");
  // The login left its own command here; without this a time-out would be blamed on AUTHINFO.
  server.awaiting = std::string("answer ") + command;
  if (socket_send_line(server, command) != 0) return -1;
  return socket_read_reply(server, reply, size);
}
