// Standard output as the sysop reads it, on a terminal or in a file that
// cron appends to. Every line ends with a line end. Progress figures (the
// percentage of a group, the count of messages taken for posting) appear
// only on a terminal, where each new figure replaces the one before; in a
// file the same run leaves exactly its lines, without the figures. All of
// the run's standard output goes through here, so that a line never starts
// in the middle of another.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// What each verbose level (the number of v letters) adds to standard output.
inline constexpr int kVerboseGroups = 1;        // unread counts, progress, a line per group done, LIST lines
inline constexpr int kVerboseCommands = 2;      // every command sent to the server
inline constexpr int kVerboseReplies = 3;       // every reply line of the server
inline constexpr int kVerboseArticleLines = 4;  // every line of every article fetched

// Starts the run's console on `out`. Progress figures are shown only when
// `terminal` is set (the driver asks isatty of standard output); the
// dialogue with the server is shown from the verbose levels above.
void console_start(std::FILE* out, bool terminal, int verbose);

// Writes `text` and a line end, and flushes. A line that progress figures
// stand on is ended first.
void console_line(std::string_view text);

// Writes one piece of a line that comes in pieces (a line longer than the
// buffer it is read into); the piece with `ends_line` gets the line end.
// Whatever else the console writes in between ends the line first.
void console_piece(std::string_view text, bool ends_line);

// How a line of progress figures ends on a terminal.
enum class FigureAtEnd {
  kKept,    // the last figure stays on the line
  kErased,  // the figure goes; a line of figures alone leaves nothing
};

// Starts a line that progress figures follow: `stem` (which may be empty)
// is written now, and the line stays open until console_end_line.
void console_begin_line(std::string_view stem);

// Shows `figure` at the end of the open line, in place of the one before;
// only on a terminal. After a line that came between, the stem is
// written again first.
void console_progress(std::string_view figure);

// Ends the line begun with console_begin_line.
void console_end_line(FigureAtEnd at_end);

// Ends an open line, so that whatever comes next, on standard error too,
// starts on a line of its own; flushes standard output.
void console_break_line();

// The dialogue with the server: a command sent (from kVerboseCommands on,
// shown as ">>> COMMAND") and a reply line received (from kVerboseReplies
// on, "<<< REPLY"). Line ends are dropped; a password never shows.
void console_trace_command(std::string_view command);
void console_trace_reply(std::string_view reply);

// The command as the dialogue shows it: without its line end, and with the
// argument of AUTHINFO PASS replaced by asterisks.
std::string console_shown_command(std::string_view command);
