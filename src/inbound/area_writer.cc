#include "inbound/area_writer.h"

#include <utility>

namespace {

WrittenBatch store(Area& area, std::vector<NewMessage> messages) {
  WrittenBatch done;
  done.status = area_append(area, messages, &done.stored, &done.file_numbers);
  done.messages = std::move(messages);
  return done;
}

// Each turn takes one batch to store or one list to look at.
void write_batches(AreaWriter& writer) {
  for (;;) {
    std::optional<std::vector<NewMessage>> messages;
    std::optional<std::vector<WrittenArticle>> articles;
    {
      std::unique_lock lock(writer.mutex);
      writer.changed.wait(lock, [&] { return writer.handed || writer.to_look || writer.stopping; });
      if (!writer.handed && !writer.to_look) break;
      std::swap(messages, writer.handed);
      if (!messages) std::swap(articles, writer.to_look);
    }
    if (messages) {
      WrittenBatch done = store(writer.area, std::move(*messages));
      std::lock_guard lock(writer.mutex);
      writer.written = std::move(done);
    } else {
      std::vector<bool> held = messages_still_at(writer.area, *articles);
      std::lock_guard lock(writer.mutex);
      writer.looked = std::move(held);
    }
    writer.changed.notify_all();
  }
  area_close(writer.area);
}

}  // namespace

AreaStatus area_writer_start(AreaWriter& writer, Area area) {
  AreaStatus opened = area_open(area, AreaCreation::kCreateOnFirstWrite);
  if (!opened.ok()) return opened;
  writer.area = std::move(area);
  writer.thread = std::thread(write_batches, std::ref(writer));
  return opened;
}

void area_writer_hand(AreaWriter& writer, std::vector<NewMessage> messages) {
  {
    std::lock_guard lock(writer.mutex);
    writer.handed = std::move(messages);
  }
  writer.changed.notify_all();
}

WrittenBatch area_writer_take(AreaWriter& writer) {
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&] { return writer.written.has_value(); });
  WrittenBatch done = std::move(*writer.written);
  writer.written.reset();
  return done;
}

void area_writer_look(AreaWriter& writer, std::vector<WrittenArticle> articles) {
  {
    std::lock_guard lock(writer.mutex);
    writer.to_look = std::move(articles);
  }
  writer.changed.notify_all();
}

std::vector<bool> area_writer_looked(AreaWriter& writer) {
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&] { return writer.looked.has_value(); });
  std::vector<bool> held = std::move(*writer.looked);
  writer.looked.reset();
  return held;
}

void area_writer_stop(AreaWriter& writer) {
  if (!writer.thread.joinable()) return;
  {
    std::lock_guard lock(writer.mutex);
    writer.stopping = true;
  }
  writer.changed.notify_all();
  writer.thread.join();
}

AreaWriter::~AreaWriter() { area_writer_stop(*this); }
