#include "settings/console.h"

#include <vector>

#include "settings/ascii.h"

namespace {

struct Console {
  std::FILE* out = stdout;
  bool terminal = false;
  int verbose = 0;
  // The line begun by console_begin_line, until console_end_line.
  bool figures_line = false;
  std::string stem;
  // Bytes stand on the current line without a line end yet.
  bool line_pending = false;
  size_t figure_width = 0;  // columns of the figure shown behind the stem
  // A line that comes in pieces (console_piece) has not had its last yet.
  bool piece_open = false;
};

Console console;

void put(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), console.out); }

// Ends the current line if anything stands on it. Unless it is to stay, a
// figure is blanked out first: it belonged to the moment, not to the line,
// and a line of a figure alone then leaves nothing behind.
void end_pending_line(FigureAtEnd figure) {
  if (console.piece_open) {
    put("\n");
    console.piece_open = false;
    return;
  }
  if (!console.line_pending) return;
  if (console.figure_width > 0 && figure == FigureAtEnd::kErased) {
    put("\r");
    put(console.stem);
    put(std::string(console.figure_width, ' '));
    put("\r");
    put(console.stem);
  }
  bool figure_alone = console.stem.empty() && figure == FigureAtEnd::kErased;
  if (!figure_alone) put("\n");
  console.line_pending = false;
  console.figure_width = 0;
}

// The blank-separated words of a line, with the offset each starts at.
std::vector<std::pair<size_t, std::string_view>> words_of(std::string_view line) {
  std::vector<std::pair<size_t, std::string_view>> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.emplace_back(start, line.substr(start, at - start));
  }
  return words;
}

// How many words of a command may show when a secret follows them
// (AUTHINFO PASS secret; AUTHINFO SASL mechanism initial-response); 0 for
// a command that carries none.
size_t words_before_secret(const std::vector<std::pair<size_t, std::string_view>>& words) {
  if (words.size() < 2 || !ascii_equal_any_case(words[0].second, "AUTHINFO")) return 0;
  if (ascii_equal_any_case(words[1].second, "PASS")) return 2;
  if (ascii_equal_any_case(words[1].second, "SASL") && words.size() >= 3) return 3;
  return 0;
}

std::string_view without_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

void console_start(std::FILE* out, bool terminal, int verbose) {
  console = Console{};
  console.out = out;
  console.terminal = terminal;
  console.verbose = verbose;
}

void console_line(std::string_view text) {
  end_pending_line(FigureAtEnd::kErased);
  put(text);
  put("\n");
  std::fflush(console.out);
}

void console_begin_line(std::string_view stem) {
  end_pending_line(FigureAtEnd::kErased);
  console.figures_line = true;
  console.stem = stem;
  if (!stem.empty()) {
    put(stem);
    console.line_pending = true;
  }
  std::fflush(console.out);
}

void console_piece(std::string_view text, bool ends_line) {
  if (!console.piece_open) end_pending_line(FigureAtEnd::kErased);
  put(text);
  console.piece_open = !ends_line;
  if (ends_line) {
    put("\n");
    std::fflush(console.out);
  }
}

void console_progress(std::string_view figure) {
  // A figure waits until a line that comes in pieces has ended.
  if (!console.terminal || !console.figures_line || console.piece_open) return;
  // A line that came between ended this one: the figures go on a new one.
  if (!console.line_pending) put(console.stem);
  else if (console.figure_width > 0) put("\r" + console.stem);
  put(figure);
  size_t width = figure.size();
  if (console.figure_width > width) {
    put(std::string(console.figure_width - width, ' '));
    width = console.figure_width;
  }
  console.figure_width = width;
  console.line_pending = true;
  std::fflush(console.out);
}

void console_end_line(FigureAtEnd at_end) {
  if (!console.figures_line) return;
  end_pending_line(at_end);
  console.figures_line = false;
  console.stem.clear();
  std::fflush(console.out);
}

void console_break_line() {
  end_pending_line(FigureAtEnd::kErased);
  std::fflush(console.out);
}

std::string console_shown_command(std::string_view command) {
  std::string_view line = without_line_end(command);
  auto words = words_of(line);
  size_t shown = words_before_secret(words);
  if (shown == 0) return std::string(line);
  size_t end = words[shown - 1].first + words[shown - 1].second.size();
  return std::string(line.substr(0, end)) + " ********";
}

void console_trace_command(std::string_view command) {
  if (console.verbose >= kVerboseCommands) console_line(">>> " + console_shown_command(command));
}

void console_trace_reply(std::string_view reply) {
  if (console.verbose >= kVerboseReplies) console_line("<<< " + std::string(without_line_end(reply)));
}
