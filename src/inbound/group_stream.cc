#include "inbound/group_stream.h"

#include <algorithm>
#include <utility>

#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/report.h"

namespace {

// Sends GROUP for the names from `next` on while fewer than `size` are
// unanswered (counted from `answered`), once a quarter of the window is
// free, so that a long list costs a send every few answers.
void send_surveys(NewsConnection& server, const std::vector<SurveyedGroup>& groups,
                  size_t answered, size_t& next, size_t size) {
  size_t out = next - answered;
  if (out >= size || (out > 0 && size - out < std::max<size_t>(1, size / 4))) return;
  std::string commands;
  for (; next < groups.size() && next - answered < size; ++next)
    nntp_append_command(commands, "GROUP " + groups[next].name);
  // A failed send shows as a failed read of the answer.
  if (!commands.empty()) socket_send(server, commands.data(), commands.size());
}

// Reads and drops the answers of the GROUPs from `from` up to `to`.
int drop_surveys(NewsConnection& server, size_t from, size_t to) {
  char reply[kResponseSize];
  for (; from < to; ++from)
    if (socket_read_reply(server, reply, sizeof reply) != 0) return -1;
  return 0;
}

bool wants_login(const char* reply) {
  return nntp_classify_reply(reply).code == ReplyCode::kAuthenticationRequired;
}

// The answers still out: those of the group being read and of the groups
// after it.
size_t answers_out(const GroupStream& stream) {
  size_t own = stream.reading ? stream.groups[stream.current].window.sent.size() : 0;
  return own + stream.ahead.answers.size();
}

// The groups from `from` on count as not sent again: their answers were
// dropped, and their numbers are asked for anew.
void take_back(GroupStream& stream, size_t from) {
  for (size_t k = from; k < stream.sent; ++k) {
    ArticleWindow& window = stream.groups[k].window;
    if (!window.sent.empty()) window.next = window.sent.front();
    window.sent.clear();
  }
  stream.sent = std::min(stream.sent, from);
  stream.ahead.answers.clear();
  stream.ahead.dropped = false;
}

// True when the window has room for a GROUP and an ARTICLE, and, while
// answers are out, for a quarter of the window.
bool room_for_group(const GroupStream& stream) {
  size_t size = static_cast<size_t>(std::max(stream.size, 2));
  size_t out = answers_out(stream);
  if (out == 0) return true;
  return out + 2 <= size && size - out >= std::max<size_t>(2, size / 4);
}

// The current group's answers come first in the stream: they are its own
// from now on.
void take_own_answers(GroupStream& stream, StreamedGroup& group) {
  size_t own = (group.reselect ? 1 : 0) + group.window.sent.size();
  stream.ahead.answers.erase(stream.ahead.answers.begin(), stream.ahead.answers.begin() + own);
  stream.reading = true;
  group.window.ahead = &stream.ahead;
}

// The first line of the answer to the current group's GROUP; a 480 is
// answered with the login, and the group and those after it are sent again.
int read_select_reply(GroupStream& stream, StreamedGroup& group, char* reply, size_t size,
                      uint64_t most_answer_bytes) {
  NewsConnection& server = stream.server;
  std::string command = "GROUP " + group.name;
  server.awaiting = "answer " + command;
  if (socket_read_reply(server, reply, size) != 0) return -1;
  if (!wants_login(reply) || !server.login) return nntp_retry_after_login(server, command.c_str(), reply, size);
  if (article_window_drain(server, group.window, most_answer_bytes) != 0) return -1;
  if (nntp_login(server, *server.login) != LoginOutcome::kAccepted) return -1;
  stream.reading = false;
  take_back(stream, stream.current);
  if (group_stream_send(stream) != 0) return -1;
  take_own_answers(stream, group);
  server.awaiting = "answer " + command;
  return socket_read_reply(server, reply, size);
}

}  // namespace

std::vector<GroupSurvey> group_survey(NewsConnection& server,
                                      const std::vector<SurveyedGroup>& groups, int32_t window) {
  std::vector<GroupSurvey> surveys(groups.size());
  const size_t size =
      std::min(static_cast<size_t>(std::max(window, 1)) * kGroupsPerWindowPlace, kMostGroupsOut);
  size_t sent = 0;
  for (size_t k = 0; k < groups.size(); ++k) {
    send_surveys(server, groups, k, sent, size);
    // What goes wrong with this answer is the group's.
    ReportGroupScope place(groups[k].name, groups[k].area);
    std::string command = "GROUP " + groups[k].name;
    server.awaiting = "answer " + command;
    char reply[kResponseSize];
    if (socket_read_reply(server, reply, sizeof reply) != 0) return surveys;
    if (wants_login(reply) && server.login) {
      // The login's replies must be the next lines.
      if (drop_surveys(server, k + 1, sent) != 0) return surveys;
      sent = k + 1;
    }
    if (nntp_retry_after_login(server, command.c_str(), reply, sizeof reply) != 0) return surveys;
    GroupSurvey& survey = surveys[k];
    survey.outcome = nntp_group_reply(reply, groups[k].name.c_str(), &survey.first, &survey.last);
    if (survey.outcome == GroupOutcome::kSelected) continue;
    survey.reply = reply;
    if (survey.outcome == GroupOutcome::kRefused) continue;
    // The groups before this one are still imported: the connection is
    // left in step, or given up.
    if (survey.outcome == GroupOutcome::kOutOfStep || drop_surveys(server, k + 1, sent) != 0)
      socket_give_up(server);
    return surveys;
  }
  return surveys;
}

GroupStream group_stream_start(NewsConnection& server, int32_t size,
                               std::vector<StreamedGroup> groups, const std::string& selected) {
  if (!groups.empty() && groups.front().name == selected) groups.front().reselect = false;
  return GroupStream{server, std::max(size, 1), std::move(groups), 0, false, 0, {}};
}

int group_stream_send(GroupStream& stream) {
  if (stream.ahead.dropped) take_back(stream, stream.current + 1);
  std::string commands;
  while (stream.sent < stream.groups.size() && room_for_group(stream)) {
    if (stream.sent > stream.current) {
      // Numbers of a group still to ask for would reach the server in the
      // group selected after it.
      StreamedGroup& last_sent = stream.groups[stream.sent - 1];
      if (!last_sent.span_known || !article_window_all_asked(last_sent.window, *last_sent.read))
        break;
    }
    StreamedGroup& group = stream.groups[stream.sent++];
    size_t out = answers_out(stream) + 1;
    size_t room = static_cast<size_t>(stream.size) > out ? static_cast<size_t>(stream.size) - out : 1;
    if (group.reselect) {
      nntp_append_command(commands, "GROUP " + group.name);
      stream.ahead.answers.push_back(false);
    }
    std::vector<int32_t> numbers = article_window_claim(group.window, *group.read, room);
    nntp_append_article_commands(commands, numbers);
    stream.ahead.answers.insert(stream.ahead.answers.end(), numbers.size(), true);
  }
  if (commands.empty()) return 0;
  return socket_send(stream.server, commands.data(), commands.size());
}

GroupOutcome group_stream_select(GroupStream& stream, size_t index, int32_t* first, int32_t* last,
                                 std::string* reply, uint64_t most_answer_bytes) {
  stream.current = index;
  stream.reading = false;
  StreamedGroup& group = stream.groups[index];
  if (group_stream_send(stream) != 0) return GroupOutcome::kConnectionFailed;
  take_own_answers(stream, group);
  if (!group.reselect) return GroupOutcome::kSelected;
  char line[kResponseSize];
  if (read_select_reply(stream, group, line, sizeof line, most_answer_bytes) != 0)
    return GroupOutcome::kConnectionFailed;
  GroupOutcome outcome = nntp_group_reply(line, group.name.c_str(), first, last);
  if (outcome != GroupOutcome::kSelected) *reply = line;
  if (outcome == GroupOutcome::kOutOfStep) socket_give_up(stream.server);
  // The answers behind a refused GROUP are for no group, or for the one
  // selected before: none of them is this group's article.
  if (outcome == GroupOutcome::kRefused &&
      article_window_drop(stream.server, group.window, most_answer_bytes) != 0)
    return GroupOutcome::kConnectionFailed;
  return outcome;
}
