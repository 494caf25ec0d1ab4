#include "nntp/nntp_stat.h"

#include <cstring>
#include <string_view>

#include "nntp/nntp.h"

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
  char reply[kResponseSize];
  if (nntp_exchange(server, "STAT " + std::to_string(number), reply) != 0)
    return StatOutcome::kConnectionFailed;
  std::optional<std::string> id = nntp_stat_message_id(reply);
  if (!id) return StatOutcome::kNotFound;
  *message_id = std::move(*id);
  return StatOutcome::kFound;
}
