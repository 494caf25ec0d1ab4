#include "inbound/import_batch.h"

#include <utility>

void import_batch_add(ImportBatch& batch, int32_t number, NewMessage message,
                      BatchClock::time_point now) {
  if (batch.messages.empty()) batch.first_added = now;
  batch.bytes += message.text.size() + message.extra_control.size();
  batch.messages.push_back(std::move(message));
  batch.numbers.push_back(number);
}

bool import_batch_due(const ImportBatch& batch, BatchClock::time_point now) {
  if (batch.messages.empty()) return false;
  return batch.messages.size() >= kImportBatchMessages || batch.bytes >= kImportBatchBytes ||
         now - batch.first_added >= kImportBatchWait;
}

void import_batch_clear(ImportBatch& batch) {
  batch.messages.clear();
  batch.numbers.clear();
  batch.bytes = 0;
}
