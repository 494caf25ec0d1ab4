// The thread index of one area: for every message its number, UMSGID, date
// written and the hashes of its MSGID and Message-ID, so that a MSGID or
// Message-ID leads to the few messages that may carry it without reading
// the area. It is only ever a guide: every candidate is read and checked
// before it is used (thread_links), and an index that does not fit the
// area is built again from the area.
//
// The file (index_format.h) covers the messages up to the number of its
// last record. It fits the area while that message is still there with
// the same UMSGID, date, MSGID and Message-ID: areas only grow at their
// end, and a packer or renumbering tool that takes messages out moves the
// last one. Messages beyond it are read from the area and appended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "msgapi/file_system.h"
#include "msgbase/area.h"
#include "threads/index_format.h"
#include "threads/thread_message.h"

// What a lookup goes by.
enum class IndexKey { kMsgid, kMessageId };

// A text hash and the position in ThreadIndex::records of its message.
struct HashPosition {
  uint64_t hash;
  uint32_t position;
  bool operator<(const HashPosition& other) const {
    return hash != other.hash ? hash < other.hash : position < other.position;
  }
};

// The positions of one kind of text hash: those of the records read from
// the file or from the whole area sorted (compact, and made in one sort),
// those of the records added after them in a hash table.
struct HashLookup {
  std::vector<HashPosition> sorted;
  std::unordered_multimap<uint64_t, uint32_t> added;
};

struct ThreadIndex {
  std::string file_path;
  uint64_t area_hash = 0;
  std::vector<IndexRecord> records;  // by ascending number
  HashLookup by_msgid;
  HashLookup by_message_id;
  uint64_t file_length = 0;  // the good bytes of the file: header and records_saved records
  size_t records_saved = 0;  // the first records that the file holds
  bool rewrite = true;       // the file must be written whole at the next save
  const FileSystem* files = &real_file_system();  // what saves write through
};

// The index's file name in the home directory for an area path as
// kelvo.cfg names it: "threads.", the path's last 64 bytes with each byte
// but letters, digits, '.', '-' and '_' as '_', a '.' and the path's hash
// as 16 hex digits. Two paths never share a name but by a hash collision,
// which the area hash in the file's header catches.
std::string thread_index_file_name(std::string_view area_path);

// The index of the open area: read from `file_path` when that holds an
// index of this area that fits it, else built anew from every message;
// then the messages the area got since are added.
ThreadIndex thread_index_open(const std::string& file_path, std::string_view area_path, Area& area);

// Adds the messages numbered above the last record; with `read`, hands
// them over as read.
void thread_index_update(ThreadIndex& index, Area& area,
                         std::vector<ThreadMessage>* read = nullptr);

// Builds the index anew from every message of the area.
void thread_index_rebuild(ThreadIndex& index, Area& area);

// Writes what the file lacks: the new records appended (a torn tail of a
// killed writer cut off first), or the whole index into a new file that
// replaces the old one. False, with errno set, when the file cannot be
// written; the next open then reads the area again.
bool thread_index_save(ThreadIndex& index);

// The positions in `records` of the messages whose MSGID or Message-ID
// has the text hash `hash`, by ascending number.
std::vector<uint32_t> thread_index_candidates(const ThreadIndex& index, IndexKey key,
                                              uint64_t hash);
