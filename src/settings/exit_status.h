// Every status the Kelvo programs end with, in one place. Scripts and cron
// wrappers test them, so a value never changes once released.
#pragma once

#include <sysexits.h>

enum ExitStatus : int {
  kExitDone = 0,
  // The command line, kelvo.cfg or another start-up setting is wrong:
  // nothing was done.
  kExitBadSetting = 1,
  // Memory ran out (the allocator's last resort, alloc.h), with the status
  // of a setting the machine cannot meet.
  kExitOutOfMemory = 1,
  // The news server refused a job outright (a 5xx answer to LIST or
  // ARTICLE that no later run will see otherwise).
  kExitServerRefused = 8,
  // newsrc, newsrc.all or the run lock could not be read or written.
  kExitFileError = EX_IOERR,  // 74
  // A job could not finish (the server stopped answering, an area stayed
  // locked by another program): the next run does the rest.
  kExitUnfinished = EX_TEMPFAIL,  // 75
  // A message base failed for another reason than a held lock: unreadable,
  // corrupt, on a full disk.
  kExitMessageBaseError = 255,
};

// kelvo-post's own.
enum PostExitStatus : int {
  kPostWritten = 0,
  kPostInputError = 1,  // no such area, text unreadable or unfit
  kPostUsageError = 2,  // the command line is wrong
  kPostMessageBaseError = kExitMessageBaseError,  // the area could not take the message
};
