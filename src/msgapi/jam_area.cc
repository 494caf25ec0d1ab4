#include "msgapi/jam_area.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "msgapi/area_files.h"
#include "msgapi/jam_message.h"
#include "msgapi/le_coding.h"

namespace {

// The lock every JAM program takes on an area: a write lock on byte 0 of
// the .jhr.
constexpr FileLockRange kJamLockRange{0, 1};

// Bytes read with a message header: most come whole with their subfields.
constexpr size_t kHeaderReadAhead = 4096;
// The highest message number the library hands out.
constexpr uint64_t kJamLastNumber = 0xFFFFFFFE;
// Larger indexes are not read whole (8 million messages).
constexpr uint64_t kMaxIndexRecords = 8u << 20;

uint64_t index_offset(const JamState& jam, uint32_t number) {
  return uint64_t{number - jam.header.base_msg_num} * kJamIndexRecordSize;
}

// The number the next message gets, and the highest one (0 for none).
uint64_t next_number(const JamState& jam) { return uint64_t{jam.header.base_msg_num} + jam.index_records; }
uint32_t highest_number(const JamState& jam) {
  return jam.index_records == 0 ? 0 : static_cast<uint32_t>(next_number(jam) - 1);
}

bool number_in_index(const JamState& jam, uint32_t number) {
  return number >= jam.header.base_msg_num && number - uint64_t{jam.header.base_msg_num} < jam.index_records;
}

// A fresh .jhr appears whole or not at all, and only when no other program
// made the area first; the other files are made before it, so an area
// whose header file exists has all of them.
MsgApiStatus create_area(const FileSystem& files, const std::string& base) {
  std::string dir = parent_directory(base);
  if (!make_directories(dir)) return status_from_errno(errno, dir);
  for (const char* extension : {".jdt", ".jdx", ".jlr"}) {
    if (!existing_area_file(base, extension).empty()) continue;
    MsgApiStatus made = create_empty_file(files, base + extension);
    if (!made.ok()) return made;
  }
  std::string header(kJamBaseHeaderSize, '\0');
  jam_encode_base_header(jam_fresh_header(static_cast<uint32_t>(std::time(nullptr))),
                         reinterpret_cast<uint8_t*>(header.data()));
  auto temp_name = [] { return ".kelvo-" + std::to_string(getpid()) + ".jhr"; };
  return publish_fresh_file(files, base + ".jhr", header, temp_name);
}

MsgApiStatus read_base_header(const FileSystem& files, JamState& jam) {
  uint8_t bytes[kJamBaseHeaderSize];
  int64_t got = files.read_at(jam.jhr.fd, bytes, sizeof bytes, 0);
  if (got < 0) return read_failed(jam.header_path, 0);
  JamBaseHeader header;
  MsgApiStatus decoded = jam_decode_base_header(bytes, bytes + got, &header);
  if (!decoded.ok()) return status_at(jam.header_path, 0, std::move(decoded));
  int64_t index_bytes = files.size(jam.jdx.fd);
  if (index_bytes < 0) return read_failed(jam.index_path, 0);
  jam.header = header;
  // Only whole records count; numbers end below 0xFFFFFFFF, which the
  // calls that give a number use to say they failed.
  uint64_t records = static_cast<uint64_t>(index_bytes) / kJamIndexRecordSize;
  jam.index_records = std::min<uint64_t>(records, kJamLastNumber + 1 - header.base_msg_num);
  return status_ok();
}

bool index_current(const JamState& jam) {
  return jam.index_loaded && jam.index_mod_counter == jam.header.mod_counter &&
         jam.index_loaded_records == jam.index_records;
}

MsgApiStatus load_index(const FileSystem& files, JamState& jam) {
  if (index_current(jam)) return status_ok();
  jam.index_loaded = false;
  jam.index.clear();
  jam.live_messages = 0;
  uint64_t records = std::min(jam.index_records, kMaxIndexRecords);
  std::vector<uint8_t> bytes(records * kJamIndexRecordSize);
  int64_t got = files.read_at(jam.jdx.fd, bytes.data(), bytes.size(), 0);
  if (got < 0) return read_failed(jam.index_path, 0);
  size_t whole = static_cast<size_t>(got) / kJamIndexRecordSize;
  jam.index.resize(whole);
  for (size_t i = 0; i < whole; ++i) {
    const uint8_t* p = bytes.data() + i * kJamIndexRecordSize;
    (void)jam_decode_index_record(p, p + kJamIndexRecordSize, &jam.index[i]);
    if (!jam_index_record_empty(jam.index[i])) ++jam.live_messages;
  }
  jam.index_loaded = true;
  jam.index_mod_counter = jam.header.mod_counter;
  jam.index_loaded_records = jam.index_records;
  return status_ok();
}

MsgApiStatus read_index_record(const FileSystem& files, const JamState& jam, uint32_t number,
                               JamIndexRecord* record) {
  uint64_t at = number - uint64_t{jam.header.base_msg_num};
  if (index_current(jam) && at < jam.index.size()) {
    *record = jam.index[at];
    return status_ok();
  }
  uint8_t bytes[kJamIndexRecordSize];
  uint64_t offset = index_offset(jam, number);
  int64_t got = files.read_at(jam.jdx.fd, bytes, sizeof bytes, offset);
  if (got < 0) return read_failed(jam.index_path, offset);
  return status_at(jam.index_path, offset, jam_decode_index_record(bytes, bytes + got, record));
}

// The message header at `offset` into jam.header_buffer, fixed part and
// subfields, once the file is known to hold all of it: a corrupt length
// never gets a buffer of its size.
MsgApiStatus read_message_header(const FileSystem& files, JamState& jam, uint32_t offset,
                                 JamMessageHeader* header) {
  if (offset < kJamBaseHeaderSize)
    return status_corrupt(status_place(jam.header_path, offset) + ": message header inside the header block");
  if (jam.header_buffer.size() < kHeaderReadAhead) jam.header_buffer.resize(kHeaderReadAhead);
  int64_t got = files.read_at(jam.jhr.fd, jam.header_buffer.data(), kHeaderReadAhead, offset);
  if (got < 0) return read_failed(jam.header_path, offset);
  const uint8_t* buffer = jam.header_buffer.data();
  MsgApiStatus decoded = jam_decode_message_header(buffer, buffer + got, header);
  if (!decoded.ok()) return status_at(jam.header_path, offset, std::move(decoded));
  uint64_t need = kJamMsgFixedSize + uint64_t{header->subfield_len};
  if (need > static_cast<uint64_t>(got)) {
    int64_t size = got < static_cast<int64_t>(kHeaderReadAhead) ? offset + got : files.size(jam.jhr.fd);
    if (size < 0) return read_failed(jam.header_path, offset);
    if (offset + need > static_cast<uint64_t>(size))
      return status_corrupt(status_place(jam.header_path, offset) + ": message header: SubfieldLen " +
                            std::to_string(header->subfield_len) + " past the end of the file at " +
                            std::to_string(size));
    jam.header_buffer.resize(need);
    if (!read_all_at(files, jam.jhr.fd, jam.header_buffer.data() + got, need - got, offset + got))
      return read_failed(jam.header_path, offset + got);
  }
  return status_ok();
}

MsgApiStatus read_text(const FileSystem& files, const JamState& jam, const JamMessageHeader& h,
                       std::string* text) {
  int64_t size = files.size(jam.jdt.fd);
  if (size < 0) return read_failed(jam.text_path, h.text_offset);
  if (uint64_t{h.text_offset} + h.text_len > static_cast<uint64_t>(size))
    return status_corrupt(jam.text_path + ": text at " + std::to_string(h.text_offset) + " of " +
                          std::to_string(h.text_len) + " bytes, past the end of the file at " +
                          std::to_string(size));
  text->assign(h.text_len, '\0');
  if (!read_all_at(files, jam.jdt.fd, text->data(), text->size(), h.text_offset))
    return read_failed(jam.text_path, h.text_offset);
  return status_ok();
}

// A long message's buffer is not kept for the rest of the scan.
void shrink_header_buffer(JamState& jam) {
  if (jam.header_buffer.size() <= kHeaderReadAhead) return;
  jam.header_buffer.resize(kHeaderReadAhead);
  jam.header_buffer.shrink_to_fit();
}

MsgApiStatus jam_area_open(MsgArea& area, const std::string& base, uint16_t mode) {
  const FileSystem& files = *area.files;
  JamState& jam = area.jam;
  jam.base = base;
  jam.echo = (area.type & MSGTYPE_ECHO) != 0;
  if (existing_area_file(base, ".jhr").empty()) {
    if (mode == MSGAREA_NORMAL) return status_error(MERR_NOENT, base + ".jhr: no such area");
    MsgApiStatus created = create_area(files, base);
    if (!created.ok()) return created;
  }
  jam.writable = !area.read_only;
  struct Opened {
    const char* extension;
    std::string* path;
    FileDescriptor* fd;
  };
  for (const Opened& file : {Opened{".jhr", &jam.header_path, &jam.jhr}, Opened{".jdt", &jam.text_path, &jam.jdt},
                             Opened{".jdx", &jam.index_path, &jam.jdx}}) {
    *file.path = existing_area_file(base, file.extension);
    if (file.path->empty()) {
      // A text or index file gone from an existing area: an empty one lets
      // it open; messages whose text is missing do not read.
      if (!jam.writable) return status_corrupt(base + file.extension + ": missing, and the area is read-only");
      *file.path = base + file.extension;
      MsgApiStatus made = create_empty_file(files, *file.path);
      if (!made.ok()) return made;
    }
    MsgApiStatus opened = open_area_file(files, *file.path, *file.fd, &jam.writable);
    if (!opened.ok()) return opened;
  }
  // Some tossers take an area without its lastread file for none and make
  // a new, empty one over it.
  if (jam.writable && existing_area_file(base, ".jlr").empty()) {
    MsgApiStatus made = create_empty_file(files, base + ".jlr");
    if (!made.ok()) return made;
  }
  return read_base_header(files, jam);
}

void jam_area_close(MsgArea& area) {
  JamState& jam = area.jam;
  jam.tail_checked = false;
  jam.jhr.reset();
  jam.jdt.reset();
  jam.jdx.reset();
}

// The end of the message headers in the .jhr: past the header furthest
// into the file that an index record points to, and past every whole
// header after it that belongs to a message already numbered (another
// program's rewritten header). What lies beyond is what a killed writer
// left: part of a header, or a header its index record never followed.
// Where the index cannot say (too long to read, or its last header
// damaged), the end is the end of the file and nothing is trimmed.
MsgApiStatus find_header_end(const FileSystem& files, JamState& jam, uint64_t file_bytes, uint64_t* end) {
  *end = file_bytes;
  MsgApiStatus loaded = load_index(files, jam);
  if (!loaded.ok()) return loaded;
  if (jam.index.size() < jam.index_records) return status_ok();
  uint64_t furthest = 0;
  for (const JamIndexRecord& r : jam.index)
    if (!jam_index_record_empty(r) && r.header_offset < file_bytes) furthest = std::max<uint64_t>(furthest, r.header_offset);
  if (furthest == 0) {
    *end = kJamBaseHeaderSize;
  } else {
    JamMessageHeader header;
    if (!read_message_header(files, jam, static_cast<uint32_t>(furthest), &header).ok()) return status_ok();
    *end = furthest + kJamMsgFixedSize + uint64_t{header.subfield_len};
  }
  while (*end + kJamMsgFixedSize <= file_bytes) {
    JamMessageHeader header;
    if (!read_message_header(files, jam, static_cast<uint32_t>(*end), &header).ok()) break;
    if (header.message_number >= next_number(jam)) break;
    *end += kJamMsgFixedSize + uint64_t{header.subfield_len};
  }
  shrink_header_buffer(jam);
  return status_ok();
}

// ModCounter and ActiveMsgs lie side by side: one small write changes both.
bool write_counts(const FileSystem& files, const JamState& jam, const JamBaseHeader& header) {
  uint8_t counts[8];
  static_assert(kJamBaseActiveMsgsOffset == kJamBaseModCounterOffset + 4);
  put_u32(counts, header.mod_counter);
  put_u32(counts + 4, header.active_msgs);
  return files.write_at(jam.jhr.fd, counts, sizeof counts, kJamBaseModCounterOffset, true);
}

// The counts of `next` on disk and held, the loaded index kept current.
bool store_counts(const FileSystem& files, JamState& jam, const JamBaseHeader& next) {
  if (!write_counts(files, jam, next)) return false;
  bool index_was_current = index_current(jam);
  jam.header = next;
  if (index_was_current) jam.index_mod_counter = next.mod_counter;
  return true;
}

// Reads the three files' ends and trims what a killed writer left past the
// last header and the last whole index record. Its text stays in the .jdt,
// where nothing points to it; a new text goes after it.
MsgApiStatus check_and_trim_tails(const FileSystem& files, JamState& jam) {
  int64_t header_bytes = files.size(jam.jhr.fd);
  int64_t text_bytes = files.size(jam.jdt.fd);
  int64_t index_bytes = files.size(jam.jdx.fd);
  if (header_bytes < 0 || text_bytes < 0 || index_bytes < 0) return read_failed(jam.header_path, 0);
  uint64_t whole = static_cast<uint64_t>(index_bytes) / kJamIndexRecordSize * kJamIndexRecordSize;
  // Records past the last number the library gives out point to headers
  // it does not know: those are left as they are.
  uint64_t end = static_cast<uint64_t>(header_bytes);
  if (whole == jam.index_records * kJamIndexRecordSize) {
    MsgApiStatus found = find_header_end(files, jam, end, &end);
    if (!found.ok()) return found;
  }
  bool trim_headers = end < static_cast<uint64_t>(header_bytes);
  if (trim_headers && !files.truncate(jam.jhr.fd, end)) return write_failed(jam.header_path, end);
  bool trim_index = whole < static_cast<uint64_t>(index_bytes);
  if (trim_index && !files.truncate(jam.jdx.fd, whole)) return write_failed(jam.index_path, whole);
  // Trimming changes the files too, which other programs learn by the counter.
  JamBaseHeader next = jam.header;
  next.mod_counter = jam.header.mod_counter + 1;
  if ((trim_headers || trim_index) && !store_counts(files, jam, next))
    return write_failed(jam.header_path, kJamBaseModCounterOffset);
  jam.header_end = end;
  jam.text_end = static_cast<uint64_t>(text_bytes);
  return status_ok();
}

MsgApiStatus jam_area_lock(MsgArea& area) {
  const FileSystem& files = *area.files;
  JamState& jam = area.jam;
  if (!jam.writable) return status_error(MERR_EACCES, jam.header_path + ": opened read-only");
  MsgApiStatus locked =
      lock_status(area.files->lock(jam.jhr.fd, kJamLockRange, area.lock_wait), jam.header_path);
  if (!locked.ok()) return locked;
  jam.tail_checked = false;
  MsgApiStatus read = read_base_header(files, jam);
  if (!read.ok()) {
    area.files->unlock(jam.jhr.fd, kJamLockRange);
    return read;
  }
  // Tidying only: an area whose tail cannot be made sense of is still read.
  jam.tail_checked = check_and_trim_tails(files, jam).ok();
  return status_ok();
}

void jam_area_unlock(MsgArea& area) {
  area.jam.tail_checked = false;
  area.files->unlock(area.jam.jhr.fd, kJamLockRange);
}

// Under the lock the header held is the one on disk; otherwise it is read
// again. The index is read again only when another program changed it.
MsgApiStatus jam_area_refresh(MsgArea& area) {
  const FileSystem& files = *area.files;
  if (!area.locked) {
    MsgApiStatus read = read_base_header(files, area.jam);
    if (!read.ok()) return read;
  }
  return load_index(files, area.jam);
}

bool jam_area_writable(const MsgArea& area) { return area.jam.writable; }

uint32_t jam_area_high_msg(const MsgArea& area) { return highest_number(area.jam); }

uint32_t jam_area_num_msg(const MsgArea& area) {
  return index_current(area.jam) ? area.jam.live_messages : static_cast<uint32_t>(area.jam.index_records);
}

// JAM keeps no high-water mark of the tossers.
uint32_t jam_area_high_water(MsgArea&) { return 0; }

// Numbers whose index record has no header are passed over.
uint32_t jam_area_next_number(const MsgArea& area, uint32_t after) {
  const JamState& jam = area.jam;
  uint64_t first = std::max<uint64_t>(uint64_t{after} + 1, jam.header.base_msg_num);
  for (uint64_t n = first; n < next_number(jam); ++n) {
    uint64_t at = n - jam.header.base_msg_num;
    if (!index_current(jam) || at >= jam.index.size() || !jam_index_record_empty(jam.index[at]))
      return static_cast<uint32_t>(n);
  }
  return 0;
}

MsgApiStatus no_message(const JamState& jam, uint32_t number, const char* why) {
  return status_error(MERR_NOENT, jam.header_path + ": message " + std::to_string(number) + " " + why);
}

MsgApiStatus jam_message_open(MsgArea& area, uint32_t number, MsgMessage& m) {
  const FileSystem& files = *area.files;
  JamState& jam = area.jam;
  if (!number_in_index(jam, number)) {
    MsgApiStatus refreshed = jam_area_refresh(area);
    if (!refreshed.ok()) return refreshed;
    if (!number_in_index(jam, number)) return no_message(jam, number, "is not in the index");
  }
  JamIndexRecord record;
  MsgApiStatus indexed = read_index_record(files, jam, number, &record);
  if (!indexed.ok()) return indexed;
  if (jam_index_record_empty(record)) return no_message(jam, number, "has no header");
  JamMessageHeader h;
  MsgApiStatus read = read_message_header(files, jam, record.header_offset, &h);
  if (!read.ok()) return read;
  if (h.attribute & kJamDeleted) return no_message(jam, number, "is deleted");
  const uint8_t* fields = jam.header_buffer.data() + kJamMsgFixedSize;
  std::vector<JamSubfield> subfields;
  MsgApiStatus decoded = jam_decode_subfields(fields, fields + h.subfield_len, &subfields);
  if (!decoded.ok())
    return status_at(jam.header_path, uint64_t{record.header_offset} + kJamMsgFixedSize, std::move(decoded));
  shrink_header_buffer(jam);
  std::string text;
  MsgApiStatus text_read = read_text(files, jam, h, &text);
  if (!text_read.ok()) return text_read;
  JamParts parts = jam_parts_from_stored(h, subfields, text);
  m.number = number;
  m.header = parts.header;
  m.ctrl = std::move(parts.ctrl);
  m.stored_ctrl_len = static_cast<uint32_t>(m.ctrl.size());
  m.text = std::move(parts.text);
  m.jam = JamMessageState{record.header_offset, h};
  return status_ok();
}

// The header, the ends of the files and what a killed writer left, read
// from the files unless this lock has done so already.
MsgApiStatus prepare_append(MsgArea& area) {
  const FileSystem& files = *area.files;
  JamState& jam = area.jam;
  if (area.locked && jam.tail_checked) return status_ok();
  MsgApiStatus status = read_base_header(files, jam);
  if (status.ok()) status = check_and_trim_tails(files, jam);
  return status;
}

MsgApiStatus check_room(const JamState& jam, const JamStoredMessage& stored) {
  if (next_number(jam) > kJamLastNumber)
    return status_error(MERR_NODS, jam.index_path + ": the message numbers are used up");
  uint64_t header_bytes = kJamMsgFixedSize + uint64_t{stored.header.subfield_len};
  if (jam.header_end + header_bytes > kJamMaxFileSize || jam.text_end + stored.text.size() > kJamMaxFileSize ||
      (jam.index_records + 1) * kJamIndexRecordSize > kJamMaxFileSize)
    return status_error(MERR_NODS, jam.header_path + ": the message would pass the largest size other readers take");
  return status_ok();
}

// Text, then header, then index record, then the counts of the header
// block: a process killed at any point leaves an area whose index points
// only to whole messages.
MsgApiStatus append_message(MsgMessage& m) {
  MsgArea& area = *m.area;
  const FileSystem& files = *area.files;
  JamState& jam = area.jam;
  std::string text = m.text.substr(0, m.total_len);
  JamStoredMessage stored = jam_stored_from_parts(m.header, m.ctrl, text, jam.echo);
  MsgApiStatus room = check_room(jam, stored);
  if (!room.ok()) return room;
  uint32_t number = static_cast<uint32_t>(next_number(jam));
  stored.header.message_number = number;
  stored.header.text_offset = static_cast<uint32_t>(jam.text_end);
  std::string header(kJamMsgFixedSize + stored.header.subfield_len, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(header.data());
  jam_encode_message_header(stored.header, p);
  jam_encode_subfields(stored.subfields, p + kJamMsgFixedSize);
  JamIndexRecord record = {jam_crc32(std::string(m.header.to, strnlen(m.header.to, sizeof m.header.to))),
                           static_cast<uint32_t>(jam.header_end)};
  uint8_t record_bytes[kJamIndexRecordSize];
  jam_encode_index_record(record, record_bytes);
  uint64_t record_pos = jam.index_records * kJamIndexRecordSize;

  if (!files.write_at(jam.jdt.fd, stored.text.data(), stored.text.size(), jam.text_end))
    return write_failed(jam.text_path, jam.text_end);
  if (!files.write_at(jam.jhr.fd, header.data(), header.size(), jam.header_end))
    return write_failed(jam.header_path, jam.header_end);
  if (!files.write_at(jam.jdx.fd, record_bytes, sizeof record_bytes, record_pos))
    return write_failed(jam.index_path, record_pos);
  JamBaseHeader next = jam.header;
  next.mod_counter = jam.header.mod_counter + 1;
  next.active_msgs = jam.header.active_msgs + 1;
  if (!write_counts(files, jam, next)) return write_failed(jam.header_path, kJamBaseModCounterOffset);

  bool index_was_current = index_current(jam);
  jam.header = next;
  jam.index_records += 1;
  jam.header_end += header.size();
  jam.text_end += stored.text.size();
  if (index_was_current) {
    jam.index.push_back(record);
    ++jam.live_messages;
    jam.index_mod_counter = next.mod_counter;
    jam.index_loaded_records = jam.index_records;
  }
  m.number = number;
  m.jam = JamMessageState{record.header_offset, stored.header};
  return status_ok();
}

MsgApiStatus jam_message_store(MsgMessage& m) {
  MsgArea& area = *m.area;
  JamState& jam = area.jam;
  if (!jam.writable) return status_error(MERR_EACCES, jam.header_path + ": opened read-only");
  AreaUpdateLock lock(area, jam.jhr.fd, kJamLockRange, jam.header_path);
  if (!lock.status.ok()) return std::move(lock.status);
  MsgApiStatus status = prepare_append(area);
  if (status.ok()) status = append_message(m);
  jam.tail_checked = area.locked && status.ok();
  if (status.ok()) m.stored_ctrl_len = static_cast<uint32_t>(m.ctrl.size());
  return status;
}

bool same_text(const char* a, const char* b, size_t size) { return strncmp(a, b, size) == 0; }

bool same_stamp(DateStamp a, DateStamp b) { return a.date == b.date && a.time == b.time; }

// The fixed part of a header after a rewrite with `x`, where `was` is the
// header as the message was read: only what changed is taken, so that the
// seconds and bits XMSG has no room for stay as they were.
JamMessageHeader rewritten_header(JamMessageHeader h, const XMSG& was, const XMSG& x) {
  if (x.attr != was.attr) h.attribute = (h.attribute & ~jam_mapped_attributes()) | jam_attribute_from_xmsg(x.attr);
  if (x.replyto != was.replyto) h.reply_to = x.replyto;
  if (x.replies[0] != was.replies[0]) h.reply_1st = x.replies[0];
  if (x.replies[6] != was.replies[6]) h.cost = x.replies[6];
  if (x.replies[7] != was.replies[7]) h.times_read = x.replies[7];
  if (x.replies[8] != was.replies[8]) h.reply_next = x.replies[8];
  if (!same_stamp(x.date_written, was.date_written)) h.date_written = jam_time_from_stamp(x.date_written);
  if (!same_stamp(x.date_arrived, was.date_arrived)) h.date_processed = jam_time_from_stamp(x.date_arrived);
  return h;
}

// The message must still be where it was opened, as it was: another
// program may have rewritten or moved its header meanwhile.
MsgApiStatus check_unmoved(const FileSystem& files, JamState& jam, const MsgMessage& m) {
  JamIndexRecord record;
  MsgApiStatus read = read_index_record(files, jam, m.number, &record);
  if (!read.ok()) return read;
  JamMessageHeader now;
  if (record.header_offset == m.jam.header_offset)
    read = read_message_header(files, jam, record.header_offset, &now);
  if (record.header_offset != m.jam.header_offset || !read.ok() ||
      now.subfield_len != m.jam.header.subfield_len || now.text_offset != m.jam.header.text_offset ||
      now.text_len != m.jam.header.text_len || (now.attribute & kJamDeleted))
    return status_corrupt(status_place(jam.index_path, index_offset(jam, m.number)) + ": message " +
                          std::to_string(m.number) + " moved since it was opened");
  shrink_header_buffer(jam);
  return status_ok();
}

// A new fixed part in place; names, subject and addresses live in the
// subfields, which a rewrite leaves as they are.
MsgApiStatus jam_message_rewrite_header(MsgMessage& m, const XMSG& x) {
  MsgArea& area = *m.area;
  const FileSystem& files = *area.files;
  JamState& jam = area.jam;
  if (!jam.writable) return status_error(MERR_EACCES, jam.header_path + ": opened read-only");
  const XMSG& was = m.header;
  if (!same_text(x.from, was.from, sizeof x.from) || !same_text(x.to, was.to, sizeof x.to) ||
      !same_text(x.subj, was.subj, sizeof x.subj) || std::memcmp(&x.orig, &was.orig, sizeof x.orig) != 0 ||
      std::memcmp(&x.dest, &was.dest, sizeof x.dest) != 0)
    return status_error(MERR_BADA, jam.header_path + ": message " + std::to_string(m.number) +
                                       ": a rewrite of a JAM header keeps its names, subject and addresses");
  AreaUpdateLock lock(area, jam.jhr.fd, kJamLockRange, jam.header_path);
  if (!lock.status.ok()) return std::move(lock.status);
  MsgApiStatus status = area.locked ? status_ok() : read_base_header(files, jam);
  if (status.ok()) status = check_unmoved(files, jam, m);
  if (!status.ok()) return status;
  JamMessageHeader h = rewritten_header(m.jam.header, was, x);
  uint8_t bytes[kJamMsgFixedSize];
  jam_encode_message_header(h, bytes);
  if (!files.write_at(jam.jhr.fd, bytes, sizeof bytes, m.jam.header_offset))
    return write_failed(jam.header_path, m.jam.header_offset);
  JamBaseHeader next = jam.header;
  next.mod_counter = jam.header.mod_counter + 1;
  if (!store_counts(files, jam, next)) return write_failed(jam.header_path, kJamBaseModCounterOffset);
  m.jam.header = h;
  m.header = x;
  return status_ok();
}

uint32_t jam_message_uid(const MsgMessage& m) { return m.number; }

bool jam_message_index_hash(const MsgMessage&, uint32_t*) { return false; }

}  // namespace

const AreaKind kJamAreaKind = {
    .open = jam_area_open,
    .close = jam_area_close,
    .lock = jam_area_lock,
    .unlock = jam_area_unlock,
    .refresh = jam_area_refresh,
    .writable = jam_area_writable,
    .high_msg = jam_area_high_msg,
    .num_msg = jam_area_num_msg,
    .high_water = jam_area_high_water,
    .next_number = jam_area_next_number,
    .message_open = jam_message_open,
    .message_store = jam_message_store,
    .messages_store = nullptr,
    .message_rewrite_header = jam_message_rewrite_header,
    .message_uid = jam_message_uid,
    .message_index_hash = jam_message_index_hash,
};
