#include "settings/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "settings/home_file.h"

namespace {
std::FILE* log_file = nullptr;
}

void log_open(const std::string& path, const std::string& program_name) {
  int fd = home_file_append(path, 0666);
  log_file = fd < 0 ? nullptr : fdopen(fd, "a");
  if (fd >= 0 && log_file == nullptr) close(fd);
  if (log_file == nullptr) {
    std::fprintf(stderr, "%s: can't open %s: %s; no activity log this run\n",
                 program_name.c_str(), path.c_str(), std::strerror(errno));
  }
}

void log_close() {
  if (log_file != nullptr) std::fclose(log_file);
  log_file = nullptr;
}

bool log_is_open() { return log_file != nullptr; }

std::string log_format_entry(const std::tm& local, const std::string& tag,
                             const std::string& second, const std::string& third) {
  char stamp[32];
  // tm_mon counts from 0 and tm_year from 1900: July 2024 is held as 6 and 124, which print as 07
  // and 24.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", local.tm_mon + 1,
                local.tm_mday, (local.tm_year + 1900) % 100, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(stamp) + " " + tag + " " + second + " " + third + "\n";
}

void log_event(const std::string& tag, const std::string& second, const std::string& third) {
  if (log_file == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  std::string entry = log_format_entry(local, tag, second, third);
  std::fwrite(entry.data(), 1, entry.size(), log_file);
  // Without the flush, entries still in the buffer would be lost if the process were killed.
  std::fflush(log_file);
}
