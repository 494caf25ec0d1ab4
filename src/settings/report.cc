#include "settings/report.h"

#include <cstdio>
#include <utility>

#include "settings/activity_log.h"
#include "settings/console.h"

namespace {

ReportPlace place;

}  // namespace

void report_enter_job(std::string_view job) { place = ReportPlace{std::string(job), "", ""}; }

ReportGroupScope::ReportGroupScope(std::string_view group, std::string_view area)
    : outer_group(std::move(place.group)), outer_area(std::move(place.area)) {
  place.group = group;
  place.area = area;
}

ReportGroupScope::~ReportGroupScope() {
  place.group = std::move(outer_group);
  place.area = std::move(outer_area);
}

const ReportPlace& report_place() { return place; }

ReportEntry report_entry(const ReportPlace& at, std::string_view line) {
  ReportEntry entry;
  entry.where = at.job.empty() ? "kelvo" : at.job;
  if (!at.group.empty()) entry.where += " " + at.group;
  entry.text = line;
  if (!at.area.empty()) entry.text += " (area " + at.area + ")";
  return entry;
}

void report_error(std::string_view message, ReportStream stream) {
  // Standard output may hold half a line, or lines still in its buffer.
  console_break_line();
  while (!message.empty()) {
    // "a\nb" and "a\nb\n" both give two lines: without a last line end, find returns npos and
    // substr takes the rest.
    size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    if (stream == ReportStream::kStandardOutput) {
      console_line(line);
    } else {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fputc('\n', stderr);
    }
    ReportEntry entry = report_entry(place, line);
    log_event("Error:", entry.where, entry.text);
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
  }
  std::fflush(stderr);
}
