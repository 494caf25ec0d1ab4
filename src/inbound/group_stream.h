// The GROUP commands of a run and the ARTICLE commands behind them, sent
// ahead of the answer being read (RFC 3977 3.5 allows pipelining), so that
// a run over hundreds of groups costs a few round trips and not one per
// group. First every subscribed group is asked for its numbers, a window
// of GROUPs in flight; then the groups with something new are selected
// again, each GROUP followed by its ARTICLEs in the same stream, and while
// one group's answers are read the next groups' commands are on their way.
// The server answers in the order of the commands, so what is out is a
// queue, and every answer is judged as the answer to its own command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inbound/article_window.h"
#include "newsrc/read_set.h"
#include "nntp/nntp.h"
#include "nntp/transport.h"

// What the server said to one group's GROUP.
struct GroupSurvey {
  GroupOutcome outcome = GroupOutcome::kConnectionFailed;
  int32_t first = 0;
  int32_t last = 0;
  std::string reply;  // the reply line, when it selected nothing
};

// A group to ask for its numbers, and the area that the messages about it
// name (report.h).
struct SurveyedGroup {
  std::string name;
  std::string area;
};

// A GROUP's answer is one line, an ARTICLE's an article: the survey keeps
// this many times the ARTICLE window out, but never more than
// kMostGroupsOut, whose commands and answers fit the sockets' buffers while
// neither side reads (the commands go out in one send).
inline constexpr int32_t kGroupsPerWindowPlace = 5;
inline constexpr size_t kMostGroupsOut = 1000;

// GROUP for each of `groups`, at most kGroupsPerWindowPlace times `window`
// (and kMostGroupsOut) of them unanswered at a time,
// every answer read in order; a 480 is answered with the login (the answers
// behind it are dropped and their GROUPs sent again). From the first answer
// after which the connection serves no more (kUnavailable,
// kConnectionFailed, kOutOfStep: the connection is then given up) the
// groups keep kConnectionFailed.
std::vector<GroupSurvey> group_survey(NewsConnection& server,
                                      const std::vector<SurveyedGroup>& groups, int32_t window);

// A group to be imported: selected again, its ARTICLEs behind the GROUP.
struct StreamedGroup {
  std::string name;
  const ReadSet* read = nullptr;  // the numbers not to ask for
  ArticleWindow window;           // its requests; sent ones are on the wire
  bool reselect = true;           // false: the server has it selected already
  // False while the numbers to ask for wait on an exchange once the group
  // is selected again (server_numbering.h): nothing goes out behind it.
  bool span_known = true;
};

struct GroupStream {
  NewsConnection& server;
  int32_t size;                       // most answers out at a time
  std::vector<StreamedGroup> groups;  // in the order of their import
  size_t current = 0;                 // the group whose answers are read
  bool reading = false;               // its GROUP answered: its requests are its own
  size_t sent = 0;                    // groups whose GROUP went out
  StreamAhead ahead;                  // answers of the groups after `current`
};

// A stream over `groups`, nothing sent yet, on a connection whose last
// GROUP selected `selected` (empty when none did): when that is the first
// group, its ARTICLEs go out without another GROUP.
GroupStream group_stream_start(NewsConnection& server, int32_t size,
                               std::vector<StreamedGroup> groups, const std::string& selected);

// Sends GROUP and ARTICLEs for the groups after the last one sent while
// the window has room, once every number of the last one sent has been
// asked for. 0, or -1 when the send failed (which shows as a failed read
// of the next answer too).
int group_stream_send(GroupStream& stream);

// Makes group `index` (the one after the current) the current group and
// reads its GROUP's answer, when it was sent one. On kSelected the group's window holds its
// requests out and the server's numbers are in first and last; a 480 is
// answered with the login and the group sent again. On kRefused its
// ARTICLEs' answers have been read and dropped (they may be articles of
// the group selected before), and the reply is in `reply`.
GroupOutcome group_stream_select(GroupStream& stream, size_t index, int32_t* first, int32_t* last,
                                 std::string* reply, uint64_t most_answer_bytes);
