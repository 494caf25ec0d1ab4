// kelvo.log: dated entries of what the jobs did, appended one at a time.
#pragma once

#include <ctime>
#include <string>

// Opens the log for appending. When it cannot be opened a warning led by
// the program name goes to standard error and the run goes on without a log.
void log_open(const std::string& path, const std::string& program_name);
void log_close();
bool log_is_open();

// Appends one entry stamped with the current local time and flushes it.
// Does nothing while the log is closed. Callers decide by log_level.
void log_event(const std::string& tag, const std::string& second, const std::string& third);

// The entry line "MM/DD/YY HH:MM:SS tag second third\n" for a local time.
std::string log_format_entry(const std::tm& local, const std::string& tag,
                             const std::string& second, const std::string& third);
