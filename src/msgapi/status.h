// The result of an operation inside the library, in the way of LevelDB's
// Status: the msgapierr value it becomes at the MSGAPI calls and, for a
// failure, what was found wrong and where, e.g.
// "base.sqd at 256: frame header: 20 bytes, needs 28". The value leaves
// the library through msgapierr, the text through MsgLastFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "msgapi/msgapi.h"

struct [[nodiscard]] MsgApiStatus {
  uint16_t error = MERR_NONE;  // a msgapierr value
  // The text of a failure; none for a success, which then costs no more
  // than its value on the paths every message read takes.
  std::unique_ptr<std::string> text;
  bool ok() const { return error == MERR_NONE; }
  const std::string& message() const;  // "" on success
};

inline MsgApiStatus status_ok() { return MsgApiStatus{}; }

// A failure with its msgapierr value (not MERR_NONE).
MsgApiStatus status_error(uint16_t error, std::string message);

// Bytes on disk that the format does not allow (MERR_BADF).
MsgApiStatus status_corrupt(std::string message);

// A record that needs `need` bytes and has only `have` before its limit:
// "`record`: 20 bytes, needs 28".
MsgApiStatus status_truncated(const char* record, size_t have, size_t need);

// A failed file operation on `path`, from its errno.
MsgApiStatus status_from_errno(int err, const std::string& path);

// "name at offset", the where of a record inside a file.
std::string status_place(const std::string& name, uint64_t offset);

// Puts "where: " before the message of a failure.
void status_prefix(MsgApiStatus* status, const std::string& where);

// The failure with "where: " put before its message; success stays as it
// is. The second form says "path at offset: ", built only for a failure.
// Inline, since every read of a record passes its result through here.
inline MsgApiStatus status_at(const std::string& where, MsgApiStatus status) {
  if (!status.ok()) status_prefix(&status, where);
  return status;
}

inline MsgApiStatus status_at(const std::string& path, uint64_t offset, MsgApiStatus status) {
  if (!status.ok()) status_prefix(&status, status_place(path, offset));
  return status;
}

// The msgapierr value for the errno of a failed file operation.
uint16_t error_from_errno(int err);
