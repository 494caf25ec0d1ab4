// The messages of a *.MSG area are stored by a thread of the group's own,
// one batch at a time, while the job reads the next answers: each file
// costs a creation and a link, which would otherwise add to the time the
// network takes. The thread has its own handle on the area, opened by the
// job as the thread starts; the batches go over and
// come back by value, so that the two threads share nothing else. A batch
// comes back with what the area took of it, and the job marks read only
// that: newsrc never runs ahead of the area.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "inbound/overwritten_messages.h"
#include "msgbase/area.h"

// A batch as it comes back: the first `stored` messages are in the area,
// whole, in the files `file_numbers`; the rest not at all.
struct WrittenBatch {
  std::vector<NewMessage> messages;
  size_t stored = 0;
  std::vector<uint32_t> file_numbers;
  AreaStatus status;
};

struct AreaWriter {
  // Stopped first, should the job end without area_writer_stop.
  ~AreaWriter();

  Area area;  // the thread's own, from the start to the stop
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::vector<NewMessage>> handed;  // waiting for the thread
  std::optional<WrittenBatch> written;            // waiting for the job
  std::optional<std::vector<WrittenArticle>> to_look;  // waiting for the thread
  std::optional<std::vector<bool>> looked;             // waiting for the job
  bool stopping = false;
};

// Opens `area` (kCreateOnFirstWrite) and starts the thread, which closes
// the area when it stops. When the area cannot be opened,
// nothing is started.
AreaStatus area_writer_start(AreaWriter& writer, Area area);

// Hands a batch over; the one handed before must have been taken back.
void area_writer_hand(AreaWriter& writer, std::vector<NewMessage> messages);

// Waits for the batch handed over to come back.
WrittenBatch area_writer_take(AreaWriter& writer);

// Has the thread read the messages of `articles` again, each in its file
// (message_still_at); the answer before was taken back.
void area_writer_look(AreaWriter& writer, std::vector<WrittenArticle> articles);

// Waits for the answer: whether each is still held.
std::vector<bool> area_writer_looked(AreaWriter& writer);

// Lets the thread store what it has been handed, and waits for its end.
void area_writer_stop(AreaWriter& writer);
