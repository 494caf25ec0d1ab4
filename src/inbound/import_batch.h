// The articles of a group read whole and waiting to be stored. The area is
// locked only to store a batch, in one append, so that the tossers and
// readers on the node never wait while Kelvo waits for the news server.
// A batch is stored when it is full, when it has waited long enough, when
// the server has no answer ready (the job would wait with it), and at the
// end of the group; only then does the read set advance over it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "msgbase/area.h"
#include "settings/run_options.h"

// The most bytes of text a batch holds (a single larger article is a batch
// of its own), and the longest it waits; the most articles is the
// importbatch key's, at most kLargestImportBatch.
inline constexpr size_t kImportBatchBytes = 4 << 20;
inline constexpr std::chrono::seconds kImportBatchWait{1};

using BatchClock = std::chrono::steady_clock;

struct ImportBatch {
  size_t most_messages = kLargestImportBatch;
  std::string echo_tag;  // of the group's area, in the MSGIDs of its messages
  std::vector<NewMessage> messages;
  std::vector<int32_t> numbers;  // the article number of each message
  std::unordered_set<std::string> message_ids;  // of the articles that have one
  // A dry run's stand-in for what it did not store: the Message-IDs of the
  // batches it passed in this area, kept over import_batch_clear.
  std::unordered_set<std::string> passed_ids;
  size_t bytes = 0;
  BatchClock::time_point first_added{};
};

// `message_id`: the article's, "" for none.
void import_batch_add(ImportBatch& batch, int32_t number, std::string_view message_id,
                      NewMessage message, BatchClock::time_point now);

// Whether an article of this Message-ID is in the batch already, or in
// one a dry run passed.
bool import_batch_holds(const ImportBatch& batch, const std::string& message_id);

// True when the batch is full or its first article has waited its time.
bool import_batch_due(const ImportBatch& batch, BatchClock::time_point now);

void import_batch_clear(ImportBatch& batch);
