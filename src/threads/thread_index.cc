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

// Records read or written at a time (32 KB).
constexpr size_t kRecordsPerTransfer = 1024;

// The records added are appended to the file whenever this many wait.
constexpr size_t kUnsavedMost = 1024;

// A lookup scans its added entries one by one; this many are merged into
// the sorted ones.
constexpr size_t kFoldEvery = 512;

bool is_name_byte(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '_';
}

uint64_t entry_of(uint64_t hash, uint32_t position) { return (hash >> 32) << 32 | position; }
uint64_t high_half(uint64_t value) { return value >> 32; }
uint32_t position_of(uint64_t entry) { return static_cast<uint32_t>(entry); }

uint64_t record_offset(size_t position) { return kIndexHeaderSize + position * kIndexRecordSize; }

size_t record_count(const ThreadIndex& index) { return index.records_saved + index.unsaved.size(); }

uint64_t hash_of(const IndexRecord& record, IndexKey key) {
  return key == IndexKey::kMsgid ? record.msgid_hash : record.message_id_hash;
}

uint64_t* sorted_entries(const HashLookup& lookup) {
  return reinterpret_cast<uint64_t*>(lookup.sorted.data.get());
}

size_t sorted_count(const HashLookup& lookup) { return lookup.sorted.length / sizeof(uint64_t); }

void append_sorted(HashLookup& lookup, uint64_t entry) {
  grow_buffer_append(lookup.sorted,
                     std::string_view(reinterpret_cast<const char*>(&entry), sizeof entry));
}

void sort_entries(HashLookup& lookup) {
  std::sort(sorted_entries(lookup), sorted_entries(lookup) + sorted_count(lookup));
}

// Merges the added entries into the sorted ones in place, from the back.
void fold(HashLookup& lookup) {
  std::sort(lookup.added.begin(), lookup.added.end());
  size_t from = sorted_count(lookup);
  size_t extra = lookup.added.size();
  size_t to = from + extra;
  size_t length = to * sizeof(uint64_t);
  grow_buffer_reserve(lookup.sorted, length + 1);
  lookup.sorted.length = length;
  lookup.sorted.data.get()[length] = '\0';
  uint64_t* sorted = sorted_entries(lookup);
  while (extra > 0) {
    if (from > 0 && sorted[from - 1] > lookup.added[extra - 1])
      sorted[--to] = sorted[--from];
    else
      sorted[--to] = lookup.added[--extra];
  }
  lookup.added.clear();
}

void add_entry(HashLookup& lookup, uint64_t hash, uint32_t position) {
  if (hash == 0) return;
  lookup.added.push_back(entry_of(hash, position));
  if (lookup.added.size() >= kFoldEvery) fold(lookup);
}

// Adds the record's entries to the sorted part unsorted: sort_lookups
// puts them in order.
void add_sorted_entries(ThreadIndex& index, const IndexRecord& record, uint32_t position) {
  if (index.by_msgid && record.msgid_hash != 0)
    append_sorted(*index.by_msgid, entry_of(record.msgid_hash, position));
  if (record.message_id_hash != 0)
    append_sorted(index.by_message_id, entry_of(record.message_id_hash, position));
}

void sort_lookups(ThreadIndex& index) {
  if (index.by_msgid) sort_entries(*index.by_msgid);
  sort_entries(index.by_message_id);
}

void clear(ThreadIndex& index) {
  index.file.reset();
  index.file_length = 0;
  index.records_saved = 0;
  index.unsaved = {};
  index.last_number = 0;
  index.by_msgid.reset();
  grow_buffer_release(index.by_message_id.sorted);
  index.by_message_id.added = {};
  index.rewrite = true;
}

// Writes `records` at `offset`, a chunk at a time. The offset after them,
// or none when a write failed.
std::optional<uint64_t> write_records(const FileSystem& files, int fd,
                                      const std::vector<IndexRecord>& records, uint64_t offset) {
  std::string bytes;
  for (size_t at = 0; at < records.size(); at += kRecordsPerTransfer) {
    bytes.clear();
    size_t end = std::min(records.size(), at + kRecordsPerTransfer);
    for (size_t i = at; i < end; ++i) bytes += index_encode_record(records[i]);
    if (!files.write_at(fd, bytes.data(), bytes.size(), offset)) return std::nullopt;
    offset += bytes.size();
  }
  return offset;
}

// Appends the unsaved records to the file, a torn tail of a killed writer
// cut off first. When that fails they stay in memory.
bool append_unsaved(ThreadIndex& index) {
  if (index.unsaved.empty()) return true;
  if (!index.files->truncate(index.file.fd, index.file_length)) return false;
  std::optional<uint64_t> end =
      write_records(*index.files, index.file.fd, index.unsaved, index.file_length);
  if (!end) return false;
  index.file_length = *end;
  index.records_saved += index.unsaved.size();
  index.unsaved.clear();
  return true;
}

// Takes a record into the records; the file gets it with the next
// thousand or so.
void keep_record(ThreadIndex& index, const IndexRecord& record) {
  index.unsaved.push_back(record);
  index.last_number = record.number;
  if (index.writes == IndexWrites::kAllowed && !index.rewrite &&
      index.unsaved.size() % kUnsavedMost == 0)
    append_unsaved(index);
}

void add_record(ThreadIndex& index, const IndexRecord& record) {
  auto position = static_cast<uint32_t>(record_count(index));
  keep_record(index, record);
  if (index.by_msgid) add_entry(*index.by_msgid, record.msgid_hash, position);
  add_entry(index.by_message_id, record.message_id_hash, position);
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

// Reads records [from, from + count) of the file, which must have them.
bool read_saved(const ThreadIndex& index, size_t from, size_t count, std::string& bytes) {
  bytes.resize(count * kIndexRecordSize);
  return read_all_at(*index.files, index.file.fd, bytes.data(), bytes.size(),
                     record_offset(from));
}

std::optional<IndexRecord> record_at(const ThreadIndex& index, uint32_t position) {
  if (position >= index.records_saved) return index.unsaved[position - index.records_saved];
  std::string bytes;
  if (!read_saved(index, position, 1, bytes)) return std::nullopt;
  return index_decode_record(bytes);
}

// Copies the records of the file into another file at the same offsets.
bool copy_saved(const ThreadIndex& index, int fd) {
  std::string bytes;
  for (size_t at = 0; at < index.records_saved; at += kRecordsPerTransfer) {
    size_t count = std::min(kRecordsPerTransfer, index.records_saved - at);
    if (!read_saved(index, at, count, bytes) ||
        !index.files->write_at(fd, bytes.data(), bytes.size(), record_offset(at)))
      return false;
  }
  return true;
}

// Hands every record to `take` in order; false when the file could not be
// read back.
template <typename Take>
bool for_each_record(const ThreadIndex& index, Take take) {
  std::string bytes;
  for (size_t at = 0; at < index.records_saved; at += kRecordsPerTransfer) {
    size_t count = std::min(kRecordsPerTransfer, index.records_saved - at);
    if (!read_saved(index, at, count, bytes)) return false;
    for (size_t i = 0; i < count; ++i) {
      std::optional<IndexRecord> record =
          index_decode_record(std::string_view(bytes).substr(i * kIndexRecordSize));
      if (!record) return false;
      take(*record);
    }
  }
  for (const IndexRecord& record : index.unsaved) take(record);
  return true;
}

// The lookup of `key`; the one by MSGID is made from the records at its
// first use. None when the file could not be read back.
const HashLookup* made_lookup(ThreadIndex& index, IndexKey key) {
  if (key == IndexKey::kMessageId) return &index.by_message_id;
  if (index.by_msgid) return &*index.by_msgid;
  HashLookup lookup;
  grow_buffer_reserve(lookup.sorted, record_count(index) * sizeof(uint64_t) + 1);
  uint32_t position = 0;
  bool read = for_each_record(index, [&](const IndexRecord& record) {
    if (record.msgid_hash != 0) append_sorted(lookup, entry_of(record.msgid_hash, position));
    ++position;
  });
  if (!read) return nullptr;
  sort_entries(lookup);
  index.by_msgid = std::move(lookup);
  return &*index.by_msgid;
}

// True when the file's records may be taken: the message of the last one
// is still as the record has it.
bool fits_area(const IndexRecord& last, Area& area) {
  uint32_t highest = 0;
  if (!area_high(area, &highest).ok() || highest < last.number) return false;
  std::optional<ThreadMessage> message = thread_message_read(area, last.number);
  return message && thread_message_record(*message) == last;
}

// Reads the good records of the open file (up to the first one cut short,
// failing its checksum or out of order) into the lookups; the last of
// them, or the first beyond `highest`, or none.
std::optional<IndexRecord> read_good_records(ThreadIndex& index, size_t count, uint32_t highest) {
  std::optional<IndexRecord> last;
  std::string bytes;
  for (size_t at = 0; at < count && index.records_saved == at; at += kRecordsPerTransfer) {
    size_t chunk = std::min(kRecordsPerTransfer, count - at);
    if (!read_saved(index, at, chunk, bytes)) break;
    for (size_t i = 0; i < chunk; ++i) {
      std::optional<IndexRecord> record =
          index_decode_record(std::string_view(bytes).substr(i * kIndexRecordSize));
      if (!record || (last && record->number <= last->number)) break;
      // A record beyond the area's last message leaves the file unfit
      // (fits_area), so a file of any length costs no more than the area.
      if (record->number > highest) return record;
      add_sorted_entries(index, *record, static_cast<uint32_t>(index.records_saved++));
      last = record;
    }
  }
  return last;
}

// Takes the file's records; false when there is no good file of this area.
bool load_file(ThreadIndex& index, Area& area) {
  // A file that cannot be written (a read-only home) is still read; the
  // save then tries a whole new file, and reports why it cannot.
  bool writable = index.writes == IndexWrites::kAllowed;
  if (writable) index.file.reset(open(index.file_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (index.file.fd < 0) {
    writable = false;
    index.file.reset(open(index.file_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (index.file.fd < 0) return false;
  char header[kIndexHeaderSize];
  if (!read_all_at(*index.files, index.file.fd, header, sizeof header, 0) ||
      !index_header_fault(std::string_view(header, sizeof header), index.area_hash).empty())
    return false;
  int64_t size = index.files->size(index.file.fd);
  size_t count = size > 0 ? (static_cast<size_t>(size) - kIndexHeaderSize) / kIndexRecordSize : 0;
  uint32_t highest = 0;
  if (!area_high(area, &highest).ok()) highest = 0;
  std::optional<IndexRecord> last = read_good_records(index, count, highest);
  if (last && !fits_area(*last, area)) return false;
  sort_lookups(index);
  index.file_length = record_offset(index.records_saved);
  index.last_number = last ? last->number : 0;
  index.rewrite = !writable;
  return true;
}

// The new file is complete under its temporary name before it replaces
// the old one, so that a reader meets the old index or the new, whole.
bool write_whole(ThreadIndex& index) {
  std::string temporary = index.file_path + ".new";
  std::string header = index_encode_header(index.area_hash);
  FileDescriptor file(home_file_create(temporary, 0644));
  if (file.fd < 0) return false;
  uint64_t end = record_offset(record_count(index));
  bool written = index.files->write_at(file.fd, header.data(), header.size(), 0) &&
                 copy_saved(index, file.fd) &&
                 write_records(*index.files, file.fd, index.unsaved,
                               record_offset(index.records_saved)) == end;
  if (!written || std::rename(temporary.c_str(), index.file_path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  index.file = std::move(file);
  index.file_length = end;
  index.records_saved = record_count(index);
  index.unsaved = {};
  index.rewrite = false;
  return true;
}

// Every message of the area into a new file that replaces the old one
// when it is complete, as they are read. What cannot be written stays in
// memory, and the next save writes the whole index.
void build_from_area(ThreadIndex& index, Area& area) {
  std::string temporary = index.file_path + ".new";
  std::string header = index_encode_header(index.area_hash);
  if (index.writes == IndexWrites::kAllowed) index.file.reset(home_file_create(temporary, 0644));
  index.rewrite = index.file.fd < 0 ||
                  !index.files->write_at(index.file.fd, header.data(), header.size(), 0);
  index.file_length = header.size();
  for (uint32_t number = area_next_number(area, 0); number != 0;
       number = area_next_number(area, number)) {
    std::optional<ThreadMessage> message = thread_message_read(area, number);
    if (!message) continue;
    IndexRecord record = thread_message_record(*message);
    add_sorted_entries(index, record, static_cast<uint32_t>(record_count(index)));
    keep_record(index, record);
  }
  sort_lookups(index);
  if (!index.rewrite && append_unsaved(index) &&
      std::rename(temporary.c_str(), index.file_path.c_str()) == 0)
    return;
  // The records written stay readable through the descriptor.
  if (index.file.fd >= 0) unlink(temporary.c_str());
  index.rewrite = true;
}

}  // namespace

std::string thread_index_file_name(std::string_view area_path) {
  std::string_view tail =
      area_path.substr(area_path.size() - std::min(area_path.size(), kFileNamePathBytes));
  std::string name = "threads.";
  for (char c : tail) name += is_name_byte(c) ? c : '_';
  // The dot, 16 digits and the closing zero byte take 18 of these.
  char hash[24];
  std::snprintf(hash, sizeof hash, ".%016" PRIx64, index_text_hash(area_path));
  return name + hash;
}

ThreadIndex thread_index_open(const std::string& file_path, std::string_view area_path, Area& area,
                              IndexWrites writes) {
  ThreadIndex index;
  index.writes = writes;
  index.file_path = file_path;
  index.area_hash = index_text_hash(area_path);
  if (!load_file(index, area)) thread_index_rebuild(index, area);
  thread_index_update(index, area);
  return index;
}

void thread_index_update(ThreadIndex& index, Area& area, std::vector<ThreadMessage>* read) {
  uint32_t highest = 0;
  if (!area_high(area, &highest).ok() || highest <= index.last_number) return;
  add_messages_after(index, area, index.last_number, read);
}

void thread_index_rebuild(ThreadIndex& index, Area& area) {
  clear(index);
  build_from_area(index, area);
}

bool thread_index_save(ThreadIndex& index) {
  if (index.writes == IndexWrites::kNone) return true;
  return index.rewrite ? write_whole(index) : append_unsaved(index);
}

std::optional<std::vector<IndexRecord>> thread_index_candidates(ThreadIndex& index, IndexKey key,
                                                                uint64_t hash) {
  const HashLookup* lookup = made_lookup(index, key);
  if (lookup == nullptr) return std::nullopt;
  std::vector<uint32_t> positions;
  uint64_t high = high_half(hash);
  const uint64_t* begin = sorted_entries(*lookup);
  const uint64_t* end = begin + sorted_count(*lookup);
  for (const uint64_t* it = std::lower_bound(begin, end, high << 32);
       it != end && high_half(*it) == high; ++it)
    positions.push_back(position_of(*it));
  for (uint64_t entry : lookup->added)
    if (high_half(entry) == high) positions.push_back(position_of(entry));
  std::sort(positions.begin(), positions.end());
  std::vector<IndexRecord> records;
  for (uint32_t position : positions) {
    std::optional<IndexRecord> record = record_at(index, position);
    // A record that no longer has the half hash it was entered by is a
    // file changed behind the index's back.
    if (!record || high_half(hash_of(*record, key)) != high) return std::nullopt;
    if (hash_of(*record, key) == hash) records.push_back(*record);
  }
  return records;
}

std::optional<std::vector<IndexRecord>> thread_index_records(const ThreadIndex& index) {
  std::vector<IndexRecord> records;
  if (!for_each_record(index, [&](const IndexRecord& record) { records.push_back(record); }))
    return std::nullopt;
  return records;
}
