// Another program writing to an area while Kelvo works on it, as the
// tossers built on the common message-base library do: every append opens
// the area, takes its lock, giving up when another holder keeps it for the
// library's usual five seconds, stores one echomail message and lets go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace msgbase_testing {

struct ForeignWriter {
  // Appends to the area at `area_path` ("$base" or a *.MSG directory,
  // made when missing) every `interval`, in a child process, from now
  // until stop().
  explicit ForeignWriter(const std::string& area_path,
                         std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~ForeignWriter();
  ForeignWriter(const ForeignWriter&) = delete;
  ForeignWriter& operator=(const ForeignWriter&) = delete;

  struct Tally {
    int appended = 0;
    int refused = 0;  // appends that failed: the lock stayed held, or a write failed
  };
  // Ends the writer after the append it is making; what it did.
  Tally stop();

  pid_t child = -1;
  int stop_fd = -1;    // closing it ends the child
  int tally_fd = -1;   // where the child writes its tally
};

}  // namespace msgbase_testing
