#include "threads/thread_links.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "identity/gateway_id.h"
#include "identity/message_id.h"
#include "settings/report.h"
#include "threads/references.h"

namespace {

ThreadIndex& opened_index(AreaThreads& threads) {
  if (!threads.index) {
    threads.index = thread_index_open(threads.index_path, threads.area_path, *threads.area,
                                      threads.index_writes);
    return *threads.index;
  }
  std::vector<ThreadMessage> added;
  thread_index_update(*threads.index, *threads.area, &added);
  for (ThreadMessage& message : added) {
    threads.recent.push_back(std::move(message));
    if (threads.recent.size() > kRecentMessages) threads.recent.pop_front();
  }
  return *threads.index;
}

// Message `number` as the area holds it: kept from when it was added, or
// read now.
std::optional<ThreadMessage> message_at(const AreaThreads& threads, uint32_t number) {
  for (const ThreadMessage& message : threads.recent)
    if (message.number == number) return message;
  return thread_message_read(*threads.area, number);
}

const std::string& text_of(const ThreadMessage& message, IndexKey key) {
  return key == IndexKey::kMsgid ? message.msgid : message.message_id;
}

// Reads the candidates in turn; the first that holds what is wanted is
// the message. One whose message no longer matches its record shows that
// the area changed under the index, and an index file that cannot be read
// back that the index is lost: it is built again and searched once more.
template <typename Candidates, typename Wanted>
std::optional<ThreadMessage> find_verified(AreaThreads& threads, Candidates candidates,
                                           Wanted wanted) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ThreadIndex& index = opened_index(threads);
    std::optional<std::vector<IndexRecord>> records = candidates(index);
    bool stale = !records;
    for (const IndexRecord& record : records.value_or(std::vector<IndexRecord>{})) {
      std::optional<ThreadMessage> message = message_at(threads, record.number);
      if (!message || !(thread_message_record(*message) == record)) {
        stale = true;
        continue;
      }
      if (wanted(*message)) return message;
    }
    if (!stale) break;
    threads.recent.clear();
    thread_index_rebuild(index, *threads.area);
  }
  return std::nullopt;
}

std::optional<ThreadMessage> find_by_text(AreaThreads& threads, IndexKey key,
                                          std::string_view text) {
  uint64_t hash = index_text_hash(text);
  return find_verified(
      threads, [&](ThreadIndex& index) { return thread_index_candidates(index, key, hash); },
      [&](const ThreadMessage& message) { return text_of(message, key) == text; });
}

}  // namespace

AreaThreads thread_links_start(std::string_view home, std::string_view area_path, Area& area,
                               std::string_view ftn_domain, IndexWrites index_writes) {
  AreaThreads threads;
  threads.index_writes = index_writes;
  threads.index_path = (home.empty() ? std::string(".") : std::string(home)) + "/" +
                       thread_index_file_name(area_path);
  threads.area_path = std::string(area_path);
  threads.area = &area;
  threads.ftn_domain = std::string(ftn_domain);
  return threads;
}

std::string thread_links_message_id(const AreaThreads& threads, const ThreadMessage& message) {
  if (!message.message_id.empty()) return message.message_id;
  return message_id_of_msgid(message.msgid, threads.ftn_domain);
}

bool thread_links_holds_msgid(AreaThreads& threads, std::string_view msgid) {
  return find_by_text(threads, IndexKey::kMsgid, msgid).has_value();
}

bool thread_links_holds_message_id(AreaThreads& threads, std::string_view message_id) {
  return !message_id.empty() && find_by_text(threads, IndexKey::kMessageId, message_id).has_value();
}

void thread_links_forget_read(AreaThreads& threads) { threads.recent.clear(); }

std::vector<std::string> thread_links_references(AreaThreads& threads, std::string_view reply) {
  std::optional<ThreadMessage> precursor = find_by_text(threads, IndexKey::kMsgid, reply);
  // Nearest first while the chain is followed up.
  std::vector<std::string> chain;
  std::set<uint32_t> seen;
  for (int hops = 0; precursor && hops < kReplyChainMax; ++hops) {
    // If 1 and 2 answer each other, the walk goes 2, 1, 2 and stops here, with each id taken once.
    if (!seen.insert(precursor->number).second) break;
    std::string id = thread_links_message_id(threads, *precursor);
    if (message_id_is_valid(id)) chain.push_back(std::move(id));
    // A message from news brings the thread above it in its own References, so no further REPLY is
    // followed. They are added last to first, to fit the nearest-first order that the reversal
    // below turns round.
    if (!precursor->message_id.empty()) {
      std::vector<std::string> earlier = references_parse(precursor->references);
      chain.insert(chain.end(), earlier.rbegin(), earlier.rend());
      break;
    }
    if (precursor->reply.empty()) break;
    precursor = find_by_text(threads, IndexKey::kMsgid, precursor->reply);
  }
  std::reverse(chain.begin(), chain.end());
  references_trim(chain);
  return chain;
}

bool thread_links_finish(AreaThreads& threads) {
  if (!threads.index || thread_index_save(*threads.index)) return true;
  report_error("Cannot write the thread index " + threads.index_path + ": " + std::strerror(errno) +
               "; the next run reads " + threads.area_path + " again.");
  return false;
}
