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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/file_io.h"
#include "msgapi/file_system.h"
#include "msgbase/area.h"
#include "settings/grow_buffer.h"
#include "threads/index_format.h"
#include "threads/thread_message.h"

// The sorted entries of a lookup grow by this many bytes at a time.
inline constexpr size_t kHashLookupStep = 64 * 1024;

// What a lookup goes by.
enum class IndexKey { kMsgid, kMessageId };

// Whether the index may write its file: not in a run that must change
// nothing (a dry run), which keeps what it adds in memory.
enum class IndexWrites { kAllowed, kNone };

// The positions of one kind of text hash. Each entry is the high 32 bits
// of a record's hash above its position in the index, so that 8 bytes
// per message lead to the records, which stay in the file: those of the
// records read from the file or from the whole area sorted, those added
// since in the order they came, merged into the sorted ones every few
// hundred. The sorted ones grow through realloc (GrowBuffer), which moves
// a large block's pages: a vector would hold them twice while it copies
// them into a larger block.
struct HashLookup {
  GrowBuffer sorted{kHashLookupStep};  // the entries' bytes
  std::vector<uint64_t> added;
};

// The records themselves are in `file` (the first records_saved) and in
// `unsaved` (the rest, appended to the file every thousand or so), so that
// memory grows with the area by the lookups' 8 bytes per message and key
// only. Without a file that can be written they all stay in `unsaved`.
// The MSGID lookup is made at the first lookup by MSGID: an import from
// news asks for Message-IDs, and for a MSGID only now and then.
struct ThreadIndex {
  std::string file_path;
  uint64_t area_hash = 0;
  FileDescriptor file;       // holds records_saved records after its header, -1 for none
  uint64_t file_length = 0;  // the good bytes of the file: header and records_saved records
  size_t records_saved = 0;
  std::vector<IndexRecord> unsaved;  // the records after them, by ascending number
  uint32_t last_number = 0;          // of the last record, 0 for none
  std::optional<HashLookup> by_msgid;
  HashLookup by_message_id;
  // `file` is not (or no longer) what is at file_path: the whole index is
  // written into a new file at the next save, and nothing is appended
  // before.
  bool rewrite = true;
  IndexWrites writes = IndexWrites::kAllowed;
  const FileSystem* files = &real_file_system();  // what the file is read and written through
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
ThreadIndex thread_index_open(const std::string& file_path, std::string_view area_path, Area& area,
                              IndexWrites writes = IndexWrites::kAllowed);

// Adds the messages numbered above the last record; with `read`, hands
// them over as read.
void thread_index_update(ThreadIndex& index, Area& area,
                         std::vector<ThreadMessage>* read = nullptr);

// Builds the index anew from every message of the area.
void thread_index_rebuild(ThreadIndex& index, Area& area);

// Writes what the file lacks: the new records appended (a torn tail of a
// killed writer cut off first), or the whole index into a new file that
// replaces the old one. False, with errno set, when the file cannot be
// written; the next open then reads the area again. Opening, updating and
// rebuilding write the file too as they go, and keep what they cannot
// write in memory. An index that may not write its file writes nothing.
bool thread_index_save(ThreadIndex& index);

// The records of the messages whose MSGID or Message-ID has the text hash
// `hash`, by ascending number; none when the index file could not be read
// back, which makes the index unfit for use until it is built again.
std::optional<std::vector<IndexRecord>> thread_index_candidates(ThreadIndex& index, IndexKey key,
                                                                uint64_t hash);

// Every record of the index, by ascending number (read back from its file);
// none when the file could not be read.
std::optional<std::vector<IndexRecord>> thread_index_records(const ThreadIndex& index);
