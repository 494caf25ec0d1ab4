// NNTP client commands: connect and judge the greeting, GROUP, POST, QUIT.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kResponseSize = 8192;

// A connected socket (greeting 200 or 201, or a greeting that could not be
// read), or -1. Ends the program with status 1 when no news host is set.
int nntp_connect();

// 1 when the group is selected (first and last written), 0 otherwise.
int nntp_group(int socket, const char* name, int32_t* first, int32_t* last);

// The POST transaction for an article whose lines end with LF. 1 when the
// server accepted it, 0 otherwise.
int nntp_post(int socket, const char* text, size_t length);

// Sends QUIT and closes the socket; the reply is not read.
void nntp_quit(int socket);

// The article being sent, taken line by line.
struct TextCursor {
  const char* position = nullptr;
  size_t remaining = 0;
};

void text_cursor_start(const char* text);
int text_cursor_line(char* buffer, size_t size);
