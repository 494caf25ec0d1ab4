#include "msgbase/testing/foreign_writer.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "msgapi/msgapi.h"
#include "msgbase/area.h"
#include "msgbase/fido_address.h"

namespace msgbase_testing {

namespace {

// One append through the library's own calls, as a tosser makes it; the
// lock is the library's, with its wait of a few seconds.
bool append_once(const AreaLocation& location, int serial) {
  HAREA area = MsgOpenArea(location.path.c_str(), MSGAREA_CRIFNEC, location.type);
  if (area == nullptr) return false;
  bool stored = false;
  if (MsgLock(area) == 0) {
    XMSG header = message_header(true, MSGSENT, date_stamp_now(), date_stamp_now(), "2:250/20",
                                 "", "Tosser", "All", "echomail " + std::to_string(serial));
    std::string control = "\x01MSGID: 2:250/20 " + std::to_string(0x7000000 + serial);
    std::string text = "Echomail from FidoNet\r";
    uint32_t length = static_cast<uint32_t>(text.size() + 1);
    HMSG message = MsgOpenMsg(area, MOPEN_CREATE, 0);
    stored = message != nullptr &&
             MsgWriteMsg(message, 0, &header, nullptr, 0, length,
                         static_cast<uint32_t>(control.size()), control.data()) == 0 &&
             MsgWriteMsg(message, 0, nullptr, text.c_str(), length, length, 0, nullptr) == 0;
    if (message != nullptr && MsgCloseMsg(message) != 0) stored = false;
    MsgUnlock(area);
  }
  MsgCloseArea(area);
  return stored;
}

[[noreturn]] void write_until_stopped(const std::string& area_path,
                                      std::chrono::milliseconds interval, int stop_fd,
                                      int tally_fd) {
  MINF settings{1, 2, 0};
  MsgOpenApi(&settings);
  AreaLocation location = area_location(area_path, true);
  ForeignWriter::Tally tally;
  for (;;) {
    pollfd stop{stop_fd, POLLIN, 0};
    if (poll(&stop, 1, static_cast<int>(interval.count())) != 0) break;
    if (append_once(location, tally.appended + tally.refused))
      ++tally.appended;
    else
      ++tally.refused;
  }
  bool told = write(tally_fd, &tally, sizeof tally) == sizeof tally;
  _exit(told ? 0 : 1);
}

}  // namespace

ForeignWriter::ForeignWriter(const std::string& area_path, std::chrono::milliseconds interval) {
  int stop_pipe[2];
  int tally_pipe[2];
  if (pipe(stop_pipe) != 0 || pipe(tally_pipe) != 0) return;
  child = fork();
  if (child == 0) {
    close(stop_pipe[1]);
    close(tally_pipe[0]);
    write_until_stopped(area_path, interval, stop_pipe[0], tally_pipe[1]);
  }
  close(stop_pipe[0]);
  close(tally_pipe[1]);
  stop_fd = stop_pipe[1];
  tally_fd = tally_pipe[0];
}

ForeignWriter::Tally ForeignWriter::stop() {
  Tally tally;
  if (child <= 0) return tally;
  close(stop_fd);
  if (read(tally_fd, &tally, sizeof tally) != sizeof tally) tally.refused = -1;
  close(tally_fd);
  waitpid(child, nullptr, 0);
  child = -1;
  return tally;
}

ForeignWriter::~ForeignWriter() { stop(); }

}  // namespace msgbase_testing
