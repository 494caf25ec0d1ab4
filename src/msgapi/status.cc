/*
 * Builds and annotates the failure values that msgapi operations hand back. A failure carries its
 * code and a heap-held text; callers further out put the place in front of that text, so it grows
 * from right to left. Errno values are folded into msgapierr codes here.
 */
#include "msgapi/status.h"

#include <cerrno>
#include <cstring>
#include <utility>

const std::string& MsgApiStatus::message() const {
  static const std::string kNone;
  return text ? *text : kNone;
}

MsgApiStatus status_error(uint16_t error, std::string message) {
  return MsgApiStatus{error, std::make_unique<std::string>(std::move(message))};
}

MsgApiStatus status_corrupt(std::string message) { return status_error(MERR_BADF, std::move(message)); }

MsgApiStatus status_truncated(const char* record, size_t have, size_t need) {
  return status_corrupt(std::string(record) + ": " + std::to_string(have) + " bytes, needs " +
                        std::to_string(need));
}

MsgApiStatus status_from_errno(int err, const std::string& path) {
  return status_error(error_from_errno(err), path + ": " + std::strerror(err));
}

void status_prefix(MsgApiStatus* status, const std::string& where) {
  // The new string is complete before the assignment frees the old text, which message() returns
  // by reference. Called on a success, this would attach a text to it, so status_at tests ok()
  // first.
  status->text = std::make_unique<std::string>(where + ": " + status->message());
}

std::string status_place(const std::string& name, uint64_t offset) {
  return name + " at " + std::to_string(offset);
}

uint16_t error_from_errno(int err) {
  switch (err) {
    case ENOENT: return MERR_NOENT;
    case EACCES:
    case EPERM:
    case EROFS: return MERR_EACCES;
    case ENOMEM: return MERR_NOMEM;
    case ENOSPC:
    case EDQUOT: return MERR_NODS;
    default: return MERR_BADF;
  }
}
