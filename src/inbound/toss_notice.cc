#include "inbound/toss_notice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "msgbase/area.h"
#include "settings/ascii.h"
#include "settings/report.h"
#include "settings/text_file.h"
#include "settings/text_split.h"

namespace {

std::string folded(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

std::string trimmed(std::string_view line) {
  while (!line.empty() && is_c_space(line.back())) line.remove_suffix(1);
  while (!line.empty() && is_c_space(line.front())) line.remove_prefix(1);
  return std::string(line);
}

bool append_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

std::string toss_list_add(const std::string& path, const std::vector<std::string>& entries) {
  std::string held = text_file_read(path).value_or("");
  std::set<std::string> listed;
  for (std::string_view line : text_split(held, '\n')) listed.insert(folded(trimmed(line)));
  std::string added = !held.empty() && held.back() != '\n' ? "\n" : "";
  size_t fresh = 0;
  for (const std::string& entry : entries) {
    if (!listed.insert(folded(entry)).second) continue;
    added += entry + "\n";
    ++fresh;
  }
  if (fresh == 0) return "";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  bool written = append_all(fd, added);
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  return written ? "" : path + ": " + std::strerror(error);
}

void toss_notice_write(const ReceivedAreas& received, const std::string& echo_toss_log,
                       const std::string& echomail_jam) {
  std::vector<std::string> tags, paths;
  for (const auto& [path, tag] : received) {
    tags.push_back(tag);
    paths.push_back(area_location(path, true).path);
  }
  for (const auto& [file, entries] : {std::pair{echo_toss_log, tags}, std::pair{echomail_jam, paths}}) {
    if (file.empty() || entries.empty()) continue;
    std::string problem = toss_list_add(file, entries);
    if (!problem.empty())
      report_error("Cannot tell the tosser of the new mail in " + problem +
                   "; a scan of every area finds it.");
  }
}
