#include "nntp/testing/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr int kWaitMilliseconds = 10000;

// A hang-up also makes poll return 1; the recv that follows then reports the end of the stream.
bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, kWaitMilliseconds) == 1;
}

// Appends what arrives to the transcript; false at the end of the stream
// or after a wait without data.
bool receive_some(int fd, std::string& transcript) {
  if (!wait_readable(fd)) return false;
  char chunk[4096];
  ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  transcript.append(chunk, static_cast<size_t>(n));
  return true;
}

// Reads until the transcript holds `marker` at or after `from`.
bool receive_until(int fd, std::string& transcript, size_t from, const std::string& marker) {
  // Each pass searches again from `from`, not from the newest chunk, so a marker split between two
  // receives is still found.
  while (transcript.find(marker, from) == std::string::npos)
    if (!receive_some(fd, transcript)) return false;
  return true;
}

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool send_slowly(int fd, const std::string& bytes) {
  for (char byte : bytes) {
    if (!send_all(fd, std::string(1, byte))) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return true;
}

// Plays the script on one connection; false when the client went away early.
bool play(int fd, const std::vector<ScriptStep>& script, std::string& transcript) {
  // Lines are matched from where the previous read step stopped.
  size_t consumed = 0;
  for (const ScriptStep& step : script) {
    switch (step.kind) {
      case ScriptStep::kSend:
        if (!send_all(fd, step.bytes)) return false;
        break;
      case ScriptStep::kSendRepeated:
        for (uint64_t i = 0; i < step.repeat; ++i)
          if (!send_all(fd, step.bytes)) return false;
        break;
      case ScriptStep::kSendSlowly:
        if (!send_slowly(fd, step.bytes)) return false;
        break;
      case ScriptStep::kReadLine:
        if (!receive_until(fd, transcript, consumed, "\n")) return false;
        consumed = transcript.find('\n', consumed) + 1;
        break;
      case ScriptStep::kReadArticle: {
        // Searched from the CR LF that ended the previous line, so that an
        // empty article (the end mark alone) is found too.
        const std::string end_mark = "\r\n.\r\n";
        size_t from = consumed >= 2 ? consumed - 2 : 0;
        if (!receive_until(fd, transcript, from, end_mark)) return false;
        consumed = transcript.find(end_mark, from) + end_mark.size();
        break;
      }
      case ScriptStep::kClose:
        return true;
      case ScriptStep::kPause:
        std::this_thread::sleep_for(step.pause);
        break;
      case ScriptStep::kCall:
        step.call();
        break;
    }
  }
  return true;
}

// Plays the script on an accepted connection, then reads on until the
// client closes it (unless the script closes first).
bool serve_connection(int fd, const std::vector<ScriptStep>& script, std::string& transcript) {
  int on = 1;
  // Without TCP_NODELAY the kernel could hold back the single bytes of send_slowly and join them
  // into larger segments.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Only a close step in last place counts here; play also stops at an earlier one, but the
  // connection is then read on to its end.
  bool closes_early = !script.empty() && script.back().kind == ScriptStep::kClose;
  bool completed = play(fd, script, transcript);
  if (!closes_early)
    while (receive_some(fd, transcript)) {
    }
  close(fd);
  return completed;
}

void serve(ScriptedServer* server, std::vector<ScriptStep> script) {
  // If no client comes before the wait ends, the thread returns and script_completed stays false.
  if (!wait_readable(server->listen_socket)) return;
  int fd = accept(server->listen_socket, nullptr, nullptr);
  if (fd < 0) return;
  server->script_completed = serve_connection(fd, script, server->transcript);
}

// Bounds how long the acceptor can take to notice `stopping` while no client connects.
constexpr int kAcceptPollMilliseconds = 20;

void serve_sessions(ScriptedSessions* server, std::vector<std::vector<ScriptStep>> scripts) {
  std::vector<std::thread> players;
  while (!server->stopping) {
    pollfd entry{server->listen_socket, POLLIN, 0};
    if (poll(&entry, 1, kAcceptPollMilliseconds) != 1) continue;
    int fd = accept(server->listen_socket, nullptr, nullptr);
    if (fd < 0) continue;
    // Connections are numbered in the order they are accepted. With two scripts the third gets n =
    // 2, is closed at once and still counts in `accepted`.
    size_t n = server->accepted++;
    if (n >= scripts.size()) {
      close(fd);
      continue;
    }
    // `scripts` is captured by reference, which holds because serve_sessions joins all players
    // before its parameter goes away. Each player writes only the elements at its own n.
    players.emplace_back([server, fd, n, &scripts] {
      server->completed[n] = serve_connection(fd, scripts[n], server->transcripts[n]);
    });
  }
  for (std::thread& player : players) player.join();
}

// A socket listening on a free port of 127.0.0.1; its port.
uint16_t listen_on_loopback(int& listen_socket) {
  // The port in `address` stays 0, so bind lets the kernel choose a free one and getsockname reads
  // it back.
  listen_socket = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_socket < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listen_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_socket, 4) != 0 ||
      getsockname(listen_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  return ntohs(address.sin_port);
}

}  // namespace

ScriptStep send_step(std::string bytes) { return {ScriptStep::kSend, std::move(bytes)}; }
ScriptStep send_repeated_step(std::string bytes, uint64_t repeat) {
  return {ScriptStep::kSendRepeated, std::move(bytes), repeat};
}
ScriptStep send_slowly_step(std::string bytes) { return {ScriptStep::kSendSlowly, std::move(bytes)}; }
ScriptStep read_line_step() { return {ScriptStep::kReadLine, {}}; }
ScriptStep read_article_step() { return {ScriptStep::kReadArticle, {}}; }
ScriptStep close_step() { return {ScriptStep::kClose, {}}; }
ScriptStep pause_step(std::chrono::milliseconds pause) {
  return {ScriptStep::kPause, {}, 1, pause};
}
std::vector<ScriptStep> idle_session(const std::string& greeting) {
  return {send_step(greeting), read_line_step()};
}

std::vector<ScriptStep> posting_session(const std::string& greeting, int articles,
                                        std::chrono::milliseconds pause) {
  std::vector<ScriptStep> script{send_step(greeting)};
  for (int i = 0; i < articles; ++i) {
    script.push_back(read_line_step());
    if (pause.count() > 0) script.push_back(pause_step(pause));
    script.push_back(send_step("340 send article\r\n"));
    script.push_back(read_article_step());
    script.push_back(send_step("240 article posted\r\n"));
  }
  script.push_back(read_line_step());
  return script;
}

ScriptStep call_step(std::function<void()> call) {
  return {ScriptStep::kCall, {}, 1, {}, std::move(call)};
}

void scripted_server_start(ScriptedServer& server, std::vector<ScriptStep> script) {
  server.port = listen_on_loopback(server.listen_socket);
  // The socket already listens here, so a client may connect before the thread reaches accept. The
  // thread keeps a pointer to `server`, which must therefore stay alive until it is joined.
  server.player = std::thread(serve, &server, std::move(script));
}

ScriptedServer::~ScriptedServer() { scripted_server_finish(*this); }

void scripted_server_finish(ScriptedServer& server) {
  // Joined before the socket is closed, because the player polls and accepts on it. A second call,
  // such as the destructor's, finds nothing left to do.
  if (server.player.joinable()) server.player.join();
  if (server.listen_socket >= 0) close(server.listen_socket);
  server.listen_socket = -1;
}

std::string scripted_server_address(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.port);
}

void scripted_sessions_start(ScriptedSessions& server, std::vector<std::vector<ScriptStep>> scripts) {
  server.port = listen_on_loopback(server.listen_socket);
  // Both vectors get their full size before the thread starts, so no element moves while players
  // write to them.
  server.transcripts.assign(scripts.size(), std::string());
  server.completed.assign(scripts.size(), 0);
  server.acceptor = std::thread(serve_sessions, &server, std::move(scripts));
}

ScriptedSessions::~ScriptedSessions() { scripted_sessions_finish(*this); }

void scripted_sessions_finish(ScriptedSessions& server) {
  // Must be set before the join, or the accept loop would never end.
  server.stopping = true;
  if (server.acceptor.joinable()) server.acceptor.join();
  if (server.listen_socket >= 0) close(server.listen_socket);
  server.listen_socket = -1;
}

std::string scripted_sessions_address(const ScriptedSessions& server) {
  return "127.0.0.1:" + std::to_string(server.port);
}
