#include "inbound/import_batch.h"

#include <utility>

void import_batch_add(ImportBatch& batch, int32_t number, std::string_view message_id,
                      NewMessage message, BatchClock::time_point now) {
  if (batch.messages.empty()) batch.first_added = now;
  if (!message_id.empty()) batch.message_ids.emplace(message_id);
  batch.bytes += message.text.size() + message.extra_control.size();
  batch.messages.push_back(std::move(message));
  batch.numbers.push_back(number);
}

bool import_batch_holds(const ImportBatch& batch, const std::string& message_id) {
  return batch.message_ids.count(message_id) != 0 || batch.passed_ids.count(message_id) != 0;
}

bool import_batch_due(const ImportBatch& batch, BatchClock::time_point now) {
  if (batch.messages.empty()) return false;
  return batch.messages.size() >= batch.most_messages || batch.bytes >= kImportBatchBytes ||
         now - batch.first_added >= kImportBatchWait;
}

void import_batch_clear(ImportBatch& batch) {
  batch.messages.clear();
  batch.numbers.clear();
  batch.message_ids.clear();
  batch.bytes = 0;
}
