/*
 * Runs console calls against a stream in memory and compares what a file would receive with what a
 * terminal would show. Each scenario is one sequence of calls with both results, and two tests
 * play the same table, once in each mode. For the terminal, terminal_screen turns the written
 * bytes into screen lines, since carriage returns and blanks overwrite earlier text. The remaining
 * tests cover the server dialogue and the hiding of passwords.
 */
#include "settings/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "settings/text_format.h"
#include "support/test_support.h"

namespace {

using testing_support::terminal_screen;

// What a run wrote to its console, on a terminal or into a file.
std::string written(bool terminal, int verbose, const std::function<void()>& run) {
  // open_memstream allocates this buffer and may move it as it grows; the pointer and size hold
  // good only after a flush or close, so they are read after fclose. The caller frees it.
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&bytes, &size);
  console_start(out, terminal, verbose);
  run();
  std::fclose(out);
  std::string text(bytes, size);
  std::free(bytes);
  // The console still points at the closed stream; starting it anew on stdout drops that pointer
  // and any line state the run left.
  console_start(stdout, false, 0);
  return text;
}

std::vector<std::string> file_lines(const std::string& bytes) {
  // Starts with one empty line, so text that ends in a line end yields a last empty entry, as
  // terminal_screen does: "a\n" gives "a" and "".
  std::vector<std::string> lines(1);
  for (char c : bytes) {
    if (c == '\n') lines.emplace_back();
    else lines.back().push_back(c);
  }
  return lines;
}

struct Scenario {
  const char* name;
  std::function<void()> run;
  std::string file;                  // exactly what a file receives
  std::vector<std::string> terminal;  // what a terminal shows at the end
};

// With an empty stem the erased figure leaves no line behind, so the next group's line takes its
// place on the terminal.
void inbound_group(const char* name) {
  console_line(text_printf(" %4d unread article(s) in %s", 2, name));
  console_begin_line("");
  console_progress("50%");
  console_progress("100%");
  console_end_line(FigureAtEnd::kErased);
}

const Scenario kScenarios[] = {
    {"percentages vanish",
     [] {
       inbound_group("a.b");
       inbound_group("c.d");
     },
     "    2 unread article(s) in a.b\n    2 unread article(s) in c.d\n",
     {"    2 unread article(s) in a.b", "    2 unread article(s) in c.d", ""}},
    {"a count stays on its line",
     [] {
       console_begin_line("alt.test  ");
       console_progress("   1 ");
       console_progress("   2 ");
       console_end_line(FigureAtEnd::kKept);
       console_line("done");
     },
     "alt.test  \ndone\n",
     {"alt.test     2", "done", ""}},
    {"a line between starts on a line of its own",
     [] {
       console_begin_line("alt.test  ");
       console_progress("   1 ");
       // On a terminal this blanks the 5 columns of the first figure and ends the line. The next
       // figure finds no pending line and writes the stem again.
       console_line("Connecting to news...");
       console_progress("   2 ");
       console_end_line(FigureAtEnd::kKept);
     },
     "alt.test  \nConnecting to news...\n",
     {"alt.test", "Connecting to news...", "alt.test     2", ""}},
    {"a shorter figure covers a longer one",
     [] {
       console_begin_line("");
       console_progress("100%");
       // Two blanks follow "5%" to cover the rest of "100%".
       console_progress("5%");
       console_end_line(FigureAtEnd::kKept);
     },
     "",
     {"5%", ""}},
    {"a line in pieces is one line, and figures wait for its end",
     [] {
       console_begin_line("");
       console_progress("5%");
       console_piece("Path: a", false);
       // Dropped, because the piece before it has left its line open.
       console_progress("6%");
       console_piece("bc", true);
       console_piece("cut ", false);
       console_line("next");
       // Shown again: the figures line begun at the top is still in force, and console_line has
       // closed the unfinished piece.
       console_progress("7%");
       console_end_line(FigureAtEnd::kErased);
     },
     "Path: abc\ncut \nnext\n",
     {"Path: abc", "cut", "next", ""}},
    {"a break before standard error ends the line",
     [] {
       console_begin_line("g ");
       console_progress("7");
       console_break_line();
       // The break has already ended the line, so kKept finds nothing pending and adds no second
       // line end.
       console_end_line(FigureAtEnd::kKept);
     },
     "g \n",
     {"g", ""}},
};

TEST(Console, ToAFileEveryLineIsWholeAndNoFigureShows) {
  for (const Scenario& scenario : kScenarios) {
    std::string file = written(false, 0, scenario.run);
    EXPECT_EQ(scenario.file, file) << scenario.name;
    EXPECT_EQ(file.find_first_of("\r\b"), std::string::npos) << scenario.name;
    EXPECT_TRUE(file.empty() || file.back() == '\n') << scenario.name;
  }
}

TEST(Console, OnATerminalFiguresReplaceEachOther) {
  for (const Scenario& scenario : kScenarios) {
    std::string bytes = written(true, 0, scenario.run);
    EXPECT_EQ(scenario.terminal, terminal_screen(bytes)) << scenario.name;
    // After an erased figure the bytes may end in a carriage return instead of a line end; that is
    // accepted when the last screen line is empty.
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n' || terminal_screen(bytes).back().empty())
        << scenario.name;
  }
}

// Without the figures a terminal shows the lines a file gets.
TEST(Console, ATerminalWithoutFiguresShowsTheLinesOfAFile) {
  auto run = [] {
    inbound_group("a.b");
    console_begin_line("x  ");
    console_progress("   1 ");
    console_line("Connecting");
    console_progress("   2 ");
    console_end_line(FigureAtEnd::kErased);
    console_line("end");
  };
  std::vector<std::string> shown = terminal_screen(written(true, 0, run));
  std::vector<std::string> file = file_lines(written(false, 0, run));
  // The screen lines come without trailing blanks, so the file's stem "x  " is cut to "x" as well.
  // For an empty line npos + 1 wraps to 0, which erases nothing.
  for (std::string& line : file) line.erase(line.find_last_not_of(' ') + 1);
  // The terminal writes the stem again after the line that came between.
  file.insert(file.begin() + 3, "x");
  EXPECT_EQ(file, shown);
}

TEST(Console, TheDialogueShowsFromItsLevels) {
  auto dialogue = [] {
    console_trace_command("GROUP alt.test\r\n");
    console_trace_reply("211 2 1 2 alt.test");
  };
  EXPECT_EQ("", written(false, kVerboseGroups, dialogue));
  EXPECT_EQ(">>> GROUP alt.test\n", written(false, kVerboseCommands, dialogue));
  EXPECT_EQ(">>> GROUP alt.test\n<<< 211 2 1 2 alt.test\n", written(false, kVerboseReplies, dialogue));
}

// The words AUTHINFO and PASS match in either case but only whole, so PASSWORD is left alone.
// Everything after the last word shown gives way to a fixed mask, which hides the length and also
// appears when no password was given.
TEST(Console, APasswordNeverShows) {
  struct Case {
    const char* sent;
    const char* shown;
  };
  const Case cases[] = {
      {"AUTHINFO PASS secret\r\n", "AUTHINFO PASS ********"},
      {"authinfo pass  two words\r\n", "authinfo pass ********"},
      {"AUTHINFO PASS\r\n", "AUTHINFO PASS ********"},
      {"AUTHINFO SASL PLAIN AGFsaWNlAHNlY3JldA==", "AUTHINFO SASL PLAIN ********"},
      {"AUTHINFO USER alice\r\n", "AUTHINFO USER alice"},
      {"AUTHINFO PASSWORD x", "AUTHINFO PASSWORD x"},
      {"ARTICLE 5\r\n", "ARTICLE 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, console_shown_command(c.sent)) << c.sent;
}

}  // namespace
