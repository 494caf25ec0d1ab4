#include "nntp/nntp_stat.h"

#include <cstring>
#include <string_view>

#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"

std::optional<std::string> nntp_stat_message_id(const char* reply) {
  std::string_view line(reply, strnlen(reply, kResponseSize));
  if (!line.starts_with("223 ")) return std::nullopt;
  line.remove_prefix(4);
  size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  std::string_view id = line.substr(space + 1);
  id = id.substr(0, id.find_first_of(" \t\r\n"));
  if (id.size() < 3 || id.front() != '<' || id.back() != '>') return std::nullopt;
  return std::string(id);
}

StatOutcome nntp_stat(NewsConnection& server, int32_t number, std::string* message_id) {
  std::string command = "STAT " + std::to_string(number);
  server.awaiting = "answer " + command;
  if (socket_printf(server, "%s\r\n", command.c_str()) != 0) return StatOutcome::kConnectionFailed;
  char reply[kResponseSize];
  if (socket_read_reply(server, reply, sizeof reply) != 0 ||
      nntp_retry_after_login(server, command.c_str(), reply, sizeof reply) != 0)
    return StatOutcome::kConnectionFailed;
  std::optional<std::string> id = nntp_stat_message_id(reply);
  if (!id) return StatOutcome::kNotFound;
  *message_id = std::move(*id);
  return StatOutcome::kFound;
}
