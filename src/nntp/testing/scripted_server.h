// A news server for tests: listens on 127.0.0.1 on a free port, takes one
// connection, plays a script of canned replies and records every byte the
// client sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct ScriptStep {
  enum Kind {
    kSend,          // send `bytes` in one write
    kSendRepeated,  // send `bytes` `repeat` times, or until the client goes away
    kSendSlowly,    // send `bytes` one byte per write, with a short pause
    kReadLine,      // wait for one line (up to LF) from the client
    kReadArticle,   // wait for lines up to and including the line "."
    kClose,         // close the connection (the script ends here)
    kPause,         // wait `pause` before the next step: a slow server
    kCall,          // run `call` in the server's thread: the world changing meanwhile
  };
  Kind kind;
  std::string bytes;
  uint64_t repeat = 1;
  std::chrono::milliseconds pause{0};
  std::function<void()> call{};
};

ScriptStep send_step(std::string bytes);
// For a server that sends far more than a test would hold: `bytes` again
// and again, `repeat` times.
ScriptStep send_repeated_step(std::string bytes, uint64_t repeat);
ScriptStep send_slowly_step(std::string bytes);
ScriptStep read_line_step();
ScriptStep read_article_step();
ScriptStep close_step();
ScriptStep pause_step(std::chrono::milliseconds pause);

// A connection greeted with `greeting`, then idle until its QUIT.
std::vector<ScriptStep> idle_session(const std::string& greeting);
// A connection that takes `articles` articles, answering each POST with 340
// after `pause` and each article with 240, then reads the QUIT.
std::vector<ScriptStep> posting_session(const std::string& greeting, int articles,
                                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));
ScriptStep call_step(std::function<void()> call);

struct ScriptedServer {
  int listen_socket = -1;
  uint16_t port = 0;
  std::thread player;
  std::string transcript;  // everything the client sent, in order
  bool script_completed = false;

  ScriptedServer() = default;
  ~ScriptedServer();  // finishes the server when a test stopped early
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
};

// Starts listening and playing `script` in a thread. After the script the
// server reads on until the client closes the connection. Every wait gives
// up after 10 s, so a broken client cannot hang the tests.
void scripted_server_start(ScriptedServer& server, std::vector<ScriptStep> script);

// Waits for the player to finish; the transcript is complete afterwards.
void scripted_server_finish(ScriptedServer& server);

// "127.0.0.1:PORT" for kelvo.cfg or NEWSSERVER.
std::string scripted_server_address(const ScriptedServer& server);

// A server for a client that holds several connections at once (the
// outbound job keeps one idle while it posts on another): connections are
// taken as they arrive, the n-th plays scripts[n] in a thread of its own,
// and transcripts[n] is everything the n-th client sent. A connection
// beyond the scripts is closed at once, before any greeting.
struct ScriptedSessions {
  int listen_socket = -1;
  uint16_t port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  std::vector<std::string> transcripts;
  std::vector<char> completed;  // completed[n]: the n-th script ran to its end
  size_t accepted = 0;          // connections taken, extra ones included

  ScriptedSessions() = default;
  ~ScriptedSessions();  // finishes the server when a test stopped early
  ScriptedSessions(const ScriptedSessions&) = delete;
  ScriptedSessions& operator=(const ScriptedSessions&) = delete;
};

// Starts listening; each script is played on the connection of its place.
void scripted_sessions_start(ScriptedSessions& server, std::vector<std::vector<ScriptStep>> scripts);

// Stops taking connections and waits until every session has ended (the
// client closed it, or a wait gave up); the transcripts are complete then.
void scripted_sessions_finish(ScriptedSessions& server);

// "127.0.0.1:PORT" for kelvo.cfg or NEWSSERVER.
std::string scripted_sessions_address(const ScriptedSessions& server);
