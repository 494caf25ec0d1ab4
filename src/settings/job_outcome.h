// How a job ended, as the driver turns it into the run's exit status
// (run_exit_status). Every job reports its outcome and the later jobs run
// whatever an earlier one met.
#pragma once

enum class JobOutcome {
  kDone,        // everything the job had to do is done
  kUnfinished,  // the news server could not be reached, or stopped serving
                // or answering part-way, or an area stayed locked by another
                // program: the rest waits for the next run
  kFileError,   // newsrc or newsrc.all could not be read or written
  kServerRefused,     // the server refused the job for good (5xx to LIST, ARTICLE)
  kMessageBaseError,  // an area failed otherwise than by a held lock
  kBadSetting,  // a setting the job cannot do without is missing (no news
                // host): the run ends there, as before any job
};

// The outcome that counts more for the run's exit status: a missing
// setting, then a broken area, then a refusing server, then a file error,
// then an unfinished job.
inline JobOutcome worse_outcome(JobOutcome a, JobOutcome b) {
  auto rank = [](JobOutcome outcome) {
    switch (outcome) {
      case JobOutcome::kDone: return 0;
      case JobOutcome::kUnfinished: return 1;
      case JobOutcome::kFileError: return 2;
      case JobOutcome::kServerRefused: return 3;
      case JobOutcome::kMessageBaseError: return 4;
      case JobOutcome::kBadSetting: return 5;
    }
    return 0;
  };
  return rank(b) > rank(a) ? b : a;
}
