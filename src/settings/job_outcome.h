// How a job ended, as the driver turns it into the run's exit status. A
// job that cannot go on at all (a 5xx reply, a message-base failure,
// exhausted memory) ends the program itself and never gets here.
#pragma once

enum class JobOutcome {
  kDone,        // everything the job had to do is done
  kUnfinished,  // the news server could not be reached, or stopped serving
                // or answering part-way: the rest waits for the next run
  kFileError,   // newsrc or newsrc.all could not be read or written
};
