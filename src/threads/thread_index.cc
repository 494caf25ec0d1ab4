#include "threads/thread_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "msgapi/file_io.h"
#include "settings/ascii.h"
#include "settings/home_file.h"
#include "threads/thread_message.h"

namespace {

constexpr size_t kFileNamePathBytes = 64;

bool is_name_byte(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '_';
}

// A hash table entry costs several times the bytes of a sorted one; every
// so many entries are folded into the vector (a merge of sorted runs), so
// that a long import keeps the index compact.
constexpr size_t kFoldEvery = 1024;

void fold_when_large(HashLookup& lookup) {
  if (lookup.added.size() < kFoldEvery) return;
  size_t middle = lookup.sorted.size();
  for (const auto& [hash, position] : lookup.added) lookup.sorted.push_back({hash, position});
  std::sort(lookup.sorted.begin() + static_cast<ptrdiff_t>(middle), lookup.sorted.end());
  std::inplace_merge(lookup.sorted.begin(), lookup.sorted.begin() + static_cast<ptrdiff_t>(middle),
                     lookup.sorted.end());
  lookup.added = {};
}

void add_record(ThreadIndex& index, const IndexRecord& record) {
  auto position = static_cast<uint32_t>(index.records.size());
  index.records.push_back(record);
  if (record.msgid_hash != 0) index.by_msgid.added.emplace(record.msgid_hash, position);
  if (record.message_id_hash != 0)
    index.by_message_id.added.emplace(record.message_id_hash, position);
  fold_when_large(index.by_msgid);
  fold_when_large(index.by_message_id);
}

void clear_lookup(HashLookup& lookup) {
  lookup.sorted.clear();
  lookup.added.clear();
}

// Takes every record into the sorted part of the lookups.
void sort_lookups(ThreadIndex& index) {
  clear_lookup(index.by_msgid);
  clear_lookup(index.by_message_id);
  for (uint32_t i = 0; i < index.records.size(); ++i) {
    const IndexRecord& record = index.records[i];
    if (record.msgid_hash != 0) index.by_msgid.sorted.push_back({record.msgid_hash, i});
    if (record.message_id_hash != 0)
      index.by_message_id.sorted.push_back({record.message_id_hash, i});
  }
  std::sort(index.by_msgid.sorted.begin(), index.by_msgid.sorted.end());
  std::sort(index.by_message_id.sorted.begin(), index.by_message_id.sorted.end());
}

// Every message numbered above `after`, read straight into the records.
void read_records_after(ThreadIndex& index, Area& area, uint32_t after) {
  for (uint32_t number = area_next_number(area, after); number != 0;
       number = area_next_number(area, number)) {
    if (std::optional<ThreadMessage> message = thread_message_read(area, number))
      index.records.push_back(thread_message_record(*message));
  }
}

void clear(ThreadIndex& index) {
  index.records.clear();
  clear_lookup(index.by_msgid);
  clear_lookup(index.by_message_id);
  index.records_saved = 0;
  index.file_length = 0;
  index.rewrite = true;
}

// Adds every message numbered above `after`.
void add_messages_after(ThreadIndex& index, Area& area, uint32_t after,
                        std::vector<ThreadMessage>* read) {
  for (uint32_t number = area_next_number(area, after); number != 0;
       number = area_next_number(area, number)) {
    std::optional<ThreadMessage> message = thread_message_read(area, number);
    if (!message) continue;
    add_record(index, thread_message_record(*message));
    if (read != nullptr) read->push_back(std::move(*message));
  }
}

std::string read_file(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return "";
  int64_t size = real_file_system().size(file.fd);
  if (size <= 0) return "";
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!read_all_at(real_file_system(), file.fd, bytes.data(), bytes.size(), 0)) return "";
  return bytes;
}

// True when the file's records may be taken: the message of the last one
// is still as the record has it.
bool fits_area(const IndexContents& contents, Area& area) {
  if (contents.records.empty()) return true;
  const IndexRecord& last = contents.records.back();
  uint32_t highest = 0;
  if (!area_high(area, &highest).ok() || highest < last.number) return false;
  std::optional<ThreadMessage> message = thread_message_read(area, last.number);
  return message && thread_message_record(*message) == last;
}

// Takes the file's records; false when there is no good file of this area.
bool load_file(ThreadIndex& index, Area& area) {
  IndexContents contents;
  std::string error;
  if (!index_decode(read_file(index.file_path), index.area_hash, &contents, &error)) return false;
  if (!fits_area(contents, area)) return false;
  index.records = std::move(contents.records);
  sort_lookups(index);
  index.records_saved = index.records.size();
  index.file_length = contents.valid_length;
  index.rewrite = false;
  return true;
}

// Writes the records from `from` on at `offset`, a few thousand at a time,
// so that a large index is never held twice in memory. The offset after
// them, or none when a write failed.
std::optional<uint64_t> write_records(const ThreadIndex& index, int fd, size_t from, uint64_t offset) {
  constexpr size_t kRecordsPerWrite = 4096;
  std::string bytes;
  for (size_t at = from; at < index.records.size(); at += kRecordsPerWrite) {
    bytes.clear();
    size_t end = std::min(index.records.size(), at + kRecordsPerWrite);
    for (size_t i = at; i < end; ++i) bytes += index_encode_record(index.records[i]);
    if (!index.files->write_at(fd, bytes.data(), bytes.size(), offset)) return std::nullopt;
    offset += bytes.size();
  }
  return offset;
}

bool append_records(ThreadIndex& index) {
  FileDescriptor file(open(index.file_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) return false;
  if (!index.files->truncate(file.fd, index.file_length)) return false;
  std::optional<uint64_t> end = write_records(index, file.fd, index.records_saved, index.file_length);
  if (!end) return false;
  index.file_length = *end;
  return true;
}

// The new file is complete under its temporary name before it replaces
// the old one, so that a reader meets the old index or the new, whole.
bool write_whole(ThreadIndex& index) {
  std::string temporary = index.file_path + ".new";
  std::string header = index_encode_header(index.area_hash);
  FileDescriptor file(home_file_create(temporary, 0644));
  if (file.fd < 0) return false;
  std::optional<uint64_t> end;
  if (index.files->write_at(file.fd, header.data(), header.size(), 0))
    end = write_records(index, file.fd, 0, header.size());
  if (!end || std::rename(temporary.c_str(), index.file_path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  index.file_length = *end;
  index.rewrite = false;
  return true;
}

}  // namespace

std::string thread_index_file_name(std::string_view area_path) {
  std::string_view tail =
      area_path.substr(area_path.size() - std::min(area_path.size(), kFileNamePathBytes));
  std::string name = "threads.";
  for (char c : tail) name += is_name_byte(c) ? c : '_';
  char hash[24];
  std::snprintf(hash, sizeof hash, ".%016" PRIx64, index_text_hash(area_path));
  return name + hash;
}

ThreadIndex thread_index_open(const std::string& file_path, std::string_view area_path,
                              Area& area) {
  ThreadIndex index;
  index.file_path = file_path;
  index.area_hash = index_text_hash(area_path);
  if (!load_file(index, area)) thread_index_rebuild(index, area);
  thread_index_update(index, area);
  return index;
}

void thread_index_update(ThreadIndex& index, Area& area, std::vector<ThreadMessage>* read) {
  uint32_t covered = index.records.empty() ? 0 : index.records.back().number;
  uint32_t highest = 0;
  if (!area_high(area, &highest).ok() || highest <= covered) return;
  add_messages_after(index, area, covered, read);
}

void thread_index_rebuild(ThreadIndex& index, Area& area) {
  clear(index);
  read_records_after(index, area, 0);
  sort_lookups(index);
}

bool thread_index_save(ThreadIndex& index) {
  if (index.rewrite) {
    if (!write_whole(index)) return false;
  } else if (index.records.size() > index.records_saved) {
    if (!append_records(index)) return false;
  }
  index.records_saved = index.records.size();
  return true;
}

std::vector<uint32_t> thread_index_candidates(const ThreadIndex& index, IndexKey key,
                                              uint64_t hash) {
  const HashLookup& lookup = key == IndexKey::kMsgid ? index.by_msgid : index.by_message_id;
  std::vector<uint32_t> positions;
  auto sorted = std::lower_bound(lookup.sorted.begin(), lookup.sorted.end(), HashPosition{hash, 0});
  for (; sorted != lookup.sorted.end() && sorted->hash == hash; ++sorted)
    positions.push_back(sorted->position);
  auto [first, last] = lookup.added.equal_range(hash);
  for (auto it = first; it != last; ++it) positions.push_back(it->second);
  std::sort(positions.begin(), positions.end());
  return positions;
}
