// What a start-up step gives the driver: the setting it made, or the
// message that says why the run cannot start with it. The driver prints the
// message and ends the run with kExitBadSetting before any job.
#pragma once

#include <optional>
#include <string>
#include <utility>

template <typename T>
struct SettingResult {
  std::optional<T> value;
  std::string failure;  // one line, without its line end; empty with a value

  static SettingResult refused(std::string message) { return SettingResult{std::nullopt, std::move(message)}; }
};
