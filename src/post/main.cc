// kelvo-post: writes one local, unsent message into an area, as a FidoNet
// user's editor would, so that a sysop can try a whole set-up (the outbound
// job posts it, a tosser exports it) and scripts can leave notes in areas.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/area.h"
#include "msgbase/fido_address.h"
#include "post/post_request.h"
#include "settings/config.h"
#include "settings/text_file.h"

namespace {

int post_fail(int status, const std::string& message) {
  std::fprintf(stderr, "kelvo-post: %s\n", message.c_str());
  return status;
}

bool post_area_exists(const std::string& area) {
  AreaLocation location = area_location(area, true);
  struct stat st;
  if (location.type == MSGTYPE_SQUISH) {
    return stat((location.path + ".sqd").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  if ((location.type & ~MSGTYPE_ECHO) == MSGTYPE_JAM) {
    return stat((location.path + ".jhr").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  return stat(location.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool post_reads_standard_input(const std::string& text_file) {
  return text_file.empty() || text_file == "-";
}

DateStamp post_date_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  return pack_date_stamp(local);
}

// A MSGID serial is the clock in hundredths of a second. Holding the lock
// until the clock has moved on gives the next message written into the
// area (by the next kelvo-post of a script, or by Kelvo) a later serial, so
// no two messages share a MSGID and no tosser drops one as a duplicate.
void post_wait_for_next_msgid_serial() {
  uint32_t serial = msgid_serial();
  timespec pause{0, 1000000};
  while (msgid_serial() == serial) nanosleep(&pause, nullptr);
}

// The -o text, else the origin of kelvo.cfg in the working directory (as
// kelvo reads it), else none.
std::string post_origin_text(const PostRequest& request) {
  if (request.origin) return *request.origin;
  SettingResult<ConfigList> config = read_config("kelvo.cfg");
  const char* origin = config.value ? config_lookup(*config.value, "origin") : nullptr;
  return origin ? origin : "";
}

}  // namespace

int main(int argc, char** argv) {
  PostParse parse = post_parse_args(std::vector<std::string>(argv + 1, argv + argc));
  if (parse.request.help) {
    std::fputs(post_usage(), stdout);
    return kPostWritten;
  }
  if (!parse.error.empty()) {
    std::fprintf(stderr, "kelvo-post: %s\n%s", parse.error.c_str(), post_usage());
    return kPostUsageError;
  }
  const PostRequest& request = parse.request;
  // The area is checked before the text is read, so that text typed at the
  // terminal is not lost to a mistyped area.
  if (!request.create && !post_area_exists(request.area)) {
    return post_fail(kPostInputError, "no area " + request.area + " (-c creates it)");
  }
  bool from_standard_input = post_reads_standard_input(request.text_file);
  std::optional<std::string> input =
      text_file_read(from_standard_input ? "/dev/stdin" : request.text_file);
  if (!input) {
    std::string source = from_standard_input ? "standard input" : request.text_file;
    return post_fail(kPostInputError, "can't read " + source + ": " + std::strerror(errno));
  }
  std::string text = post_message_text(*input);
  std::string text_error = post_text_error(text);
  if (!text_error.empty()) return post_fail(kPostInputError, text_error);
  text = post_with_tear_and_origin(text, post_origin_text(request), request.from_address);

  Area area = area_at(request.area, "", request.from_address);
  AreaStatus status = area_open(area, AreaCreation::kCreateWhenMissing);
  if (status.ok()) status = area_lock(area);
  NewMessage message;
  message.attr = MSGLOCAL;
  message.date_written = post_date_stamp_now();
  message.origin = request.from_address;
  message.from = request.from_name;
  message.to = request.to_name;
  message.subject = request.subject;
  message.text = text;
  size_t stored = 0;
  if (status.ok()) status = area_append(area, std::span(&message, 1), &stored);
  if (status.ok()) post_wait_for_next_msgid_serial();
  area_close(area);
  if (!status.ok()) {
    std::fputs(status.message.c_str(), stderr);
    std::fputc('\n', stderr);
    return kPostMessageBaseError;
  }
  return kPostWritten;
}
