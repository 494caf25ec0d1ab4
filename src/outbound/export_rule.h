// Which messages of an area the outbound job posts, as the export key
// says, and what records that a message has gone out: its sent bit
// (export unsent), or a mark kept per area in the home, the UID of the
// last message the job saw (export local and new), which leaves the sent
// bit to a tosser that scans the area too. A message that came from news
// is never posted, whatever its attributes: the tosser may send an import
// on to its links unsent (importattr unsent), and it may bring one back
// from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/run_options.h"

// What the job knows of a message when it chooses.
struct ExportCandidate {
  uint32_t attr;
  std::string_view control;  // the message's control information
  uint32_t uid;              // UMSGID (Squish) or file number (*.MSG)
};

// True when the message is one to post: under export unsent one without
// the sent bit; under export new one after the mark, and under export
// local one of those with the local bit. Without a mark (the first run
// with the rule) the messages without the sent bit are taken instead.
bool export_selects(ExportRule rule, const ExportCandidate& message, std::optional<uint32_t> mark);

// True when a posted (or refused) message is marked sent (export unsent);
// under the other rules the mark records it and the attributes stay the
// tosser's.
bool export_marks_sent(ExportRule rule);

// The file in `home` that keeps the mark of the area at `area_path`:
// "lastseen." and the 64-bit FNV-1a hash of the path in 16 hex digits, a
// name that any path gives safely.
std::string export_mark_path(const std::string& home, std::string_view area_path);

// The mark as the file holds it: "UID AREA-PATH" and a line end.
std::string export_mark_format(uint32_t uid, std::string_view area_path);

// The UID of a mark file's text, when it is one for `area_path`; none for
// any other text.
std::optional<uint32_t> export_mark_parse(std::string_view text, std::string_view area_path);

// How reading the mark went.
struct MarkRead {
  std::optional<uint32_t> mark;
  std::string problem;  // empty, or why a file that is there could not be used
};

// Reads the area's mark: none when the file is missing; none and a
// problem when it cannot be read or holds no mark for this area.
MarkRead export_mark_read(const std::string& home, std::string_view area_path);

// Replaces the area's mark file whole (written as its name and ".new",
// then renamed into place; the run lock keeps other writers away). An
// empty text, or why it could not.
std::string export_mark_write(const std::string& home, std::string_view area_path, uint32_t uid);
