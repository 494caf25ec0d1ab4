#include "msgapi/squish_area.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msgapi/area_files.h"
#include "msgapi/ftsc_date.h"
#include "msgapi/le_coding.h"

namespace {

// The lock every Squish program on Linux takes on a base: a write lock on
// byte 0 of the .sqd.
constexpr FileLockRange kSquishLockRange{0, 1};

// Index records read at once by a scan under the lock (48 KB).
constexpr uint32_t kIndexReadAhead = 4096;
// Bytes read with a frame header: most messages come whole with it.
constexpr size_t kFrameReadAhead = 16 * 1024;

uint64_t index_offset(uint32_t number) { return uint64_t{number - 1} * kSquishIndexRecordSize; }

// A fresh .sqd appears whole or not at all, and only when no other
// program made the base first.
MsgApiStatus create_fresh_data_file(const FileSystem& files, const std::string& path) {
  std::string header(kSquishBaseHeaderSize, '\0');
  squish_encode_base_header(squish_fresh_header(), reinterpret_cast<uint8_t*>(header.data()));
  auto temp_name = [] { return ".kelvo-" + std::to_string(getpid()) + ".sqd"; };
  return publish_fresh_file(files, path, header, temp_name);
}

MsgApiStatus create_base(const FileSystem& files, const std::string& base) {
  std::string dir = parent_directory(base);
  if (!make_directories(dir)) return status_from_errno(errno, dir);
  if (existing_area_file(base, ".sqi").empty()) {
    MsgApiStatus index = create_empty_file(files, base + ".sqi");
    if (!index.ok()) return index;
  }
  return create_fresh_data_file(files, base + ".sqd");
}

void drop_index_cache(SquishState& sq) {
  sq.cached_index.clear();
  sq.cached_first = 0;
}

MsgApiStatus read_base_header(const FileSystem& files, SquishState& sq) {
  drop_index_cache(sq);
  uint8_t bytes[kSquishBaseHeaderSize];
  int64_t got = files.read_at(sq.sqd.fd, bytes, sizeof bytes, 0);
  if (got < 0) return read_failed(sq.data_path, 0);
  SquishBaseHeader header;
  MsgApiStatus decoded = squish_decode_base_header(bytes, bytes + got, &header);
  if (!decoded.ok()) return status_at(sq.data_path, 0, std::move(decoded));
  sq.header = header;
  return status_ok();
}

MsgApiStatus read_index_record(const FileSystem& files, const SquishState& sq, uint32_t number,
                               SquishIndexRecord* record) {
  uint8_t bytes[kSquishIndexRecordSize];
  uint64_t offset = index_offset(number);
  int64_t got = files.read_at(sq.sqi.fd, bytes, sizeof bytes, offset);
  if (got < 0) return read_failed(sq.index_path, offset);
  return status_at(sq.index_path, offset, squish_decode_index_record(bytes, bytes + got, record));
}

// Records `number` on, as many of the next kIndexReadAhead as the header
// counts and the index holds.
MsgApiStatus fill_index_cache(const FileSystem& files, SquishState& sq, uint32_t number,
                              uint32_t lock) {
  drop_index_cache(sq);
  uint32_t count = std::min(kIndexReadAhead, sq.header.num_msg - number + 1);
  sq.cached_index.resize(static_cast<size_t>(count) * kSquishIndexRecordSize);
  uint64_t offset = index_offset(number);
  int64_t got = files.read_at(sq.sqi.fd, sq.cached_index.data(), sq.cached_index.size(), offset);
  if (got < 0) {
    drop_index_cache(sq);
    return read_failed(sq.index_path, offset);
  }
  // Only whole records count as held; a part of one at the end of the index
  // stays for the decoder to report.
  sq.cached_index.resize(static_cast<size_t>(got));
  sq.cached_first = number;
  sq.cached_in_lock = lock;
  return status_ok();
}

// The record of message `number` (not above the header's count). Under the
// lock no other program changes the index, so a scan (each open the one
// after the one before) reads it in blocks; unlocked, and for an open
// elsewhere, a record is read when it is wanted.
MsgApiStatus index_record_for_open(MsgArea& area, uint32_t number, SquishIndexRecord* record) {
  SquishState& sq = area.squish;
  bool scanning = number == sq.last_opened + 1;
  sq.last_opened = number;
  if (!area.locked) return read_index_record(*area.files, sq, number, record);
  size_t held = sq.cached_index.size() / kSquishIndexRecordSize;
  bool cached = sq.cached_in_lock == area.locks_taken && number >= sq.cached_first &&
                number - sq.cached_first < held;
  if (!cached && !scanning) return read_index_record(*area.files, sq, number, record);
  if (!cached) {
    MsgApiStatus filled = fill_index_cache(*area.files, sq, number, area.locks_taken);
    if (!filled.ok()) return filled;
  }
  size_t at = static_cast<size_t>(number - sq.cached_first) * kSquishIndexRecordSize;
  const uint8_t* cache = sq.cached_index.data();
  return status_at(sq.index_path, index_offset(number),
                   squish_decode_index_record(cache + at, cache + sq.cached_index.size(), record));
}

MsgApiStatus read_frame_header(const FileSystem& files, const SquishState& sq, uint32_t ofs,
                               SquishFrameHeader* frame) {
  uint8_t bytes[kSquishFrameHeaderSize];
  int64_t got = files.read_at(sq.sqd.fd, bytes, sizeof bytes, ofs);
  if (got < 0) return read_failed(sq.data_path, ofs);
  return status_at(sq.data_path, ofs, squish_decode_frame_header(bytes, bytes + got, frame));
}

// The frame of a message at `ofs` into sq.frame_buffer: its header, and
// from sz_sqhdr on the message (XMSG, control information, text). The
// header and a typical message come in one read; the rest of a longer one
// is read only once the file is known to hold it, so that a corrupt length
// never gets a buffer of its size.
MsgApiStatus read_message_frame(const FileSystem& files, SquishState& sq, uint32_t ofs,
                                SquishFrameHeader* frame) {
  const SquishBaseHeader& h = sq.header;
  // A frame ends before end_frame: nothing past it is worth reading.
  size_t ahead = static_cast<size_t>(std::min<uint64_t>(kFrameReadAhead, h.end_frame - ofs));
  if (sq.frame_buffer.size() < kFrameReadAhead) sq.frame_buffer.resize(kFrameReadAhead);
  int64_t got = files.read_at(sq.sqd.fd, sq.frame_buffer.data(), ahead, ofs);
  if (got < 0) return read_failed(sq.data_path, ofs);
  const uint8_t* buffer = sq.frame_buffer.data();
  MsgApiStatus checked = squish_decode_frame_header(buffer, buffer + got, frame);
  if (checked.ok()) checked = squish_check_message_frame(*frame);
  if (!checked.ok()) return status_at(sq.data_path, ofs, std::move(checked));
  uint64_t read_end = ofs + static_cast<uint64_t>(got);
  uint64_t need = uint64_t{h.sz_sqhdr} + frame->msg_length;
  // The file holds what was read, and ends there when the read came short.
  bool known = ofs + need <= read_end || got < static_cast<int64_t>(ahead);
  int64_t file_bytes = known ? static_cast<int64_t>(read_end) : files.size(sq.sqd.fd);
  if (file_bytes < 0) return read_failed(sq.data_path, ofs);
  checked = squish_check_frame_place(h, ofs, *frame, static_cast<uint64_t>(file_bytes));
  if (!checked.ok()) return status_at(sq.data_path, ofs, std::move(checked));
  if (need > static_cast<uint64_t>(got)) {
    sq.frame_buffer.resize(need);
    if (!read_all_at(files, sq.sqd.fd, sq.frame_buffer.data() + got, need - got, read_end))
      return read_failed(sq.data_path, read_end);
  }
  return status_ok();
}

// A long message's buffer is not kept for the rest of the scan.
void shrink_frame_buffer(SquishState& sq) {
  if (sq.frame_buffer.size() <= kFrameReadAhead) return;
  sq.frame_buffer.resize(kFrameReadAhead);
  sq.frame_buffer.shrink_to_fit();
}

// What an append needs to know of the files beyond the base header, as the
// checks before it found them.
struct BaseTail {
  int64_t data_bytes = 0;
  int64_t index_bytes = 0;
  bool last_frame_linked = false;  // to a frame the header does not count
};

// The tail of files that end where the header says: the state every append
// of this process leaves behind.
BaseTail tail_as_counted(const SquishBaseHeader& h) {
  return {static_cast<int64_t>(h.end_frame),
          static_cast<int64_t>(h.num_msg) * static_cast<int64_t>(kSquishIndexRecordSize), false};
}

MsgApiStatus check_frame_header_size(const SquishState& sq) {
  const SquishBaseHeader& h = sq.header;
  if (h.sz_sqhdr == kSquishFrameHeaderSize) return status_ok();
  return status_corrupt(sq.data_path + ": frame headers of " + std::to_string(h.sz_sqhdr) +
                        " bytes take no new frame");
}

// The files hold at least what the header counts.
MsgApiStatus check_file_sizes(const FileSystem& files, const SquishState& sq, BaseTail* tail) {
  const SquishBaseHeader& h = sq.header;
  tail->data_bytes = files.size(sq.sqd.fd);
  tail->index_bytes = files.size(sq.sqi.fd);
  if (tail->data_bytes < static_cast<int64_t>(h.end_frame))
    return status_corrupt(sq.data_path + ": " + std::to_string(tail->data_bytes) + " bytes, end_frame " +
                          std::to_string(h.end_frame));
  int64_t counted = static_cast<int64_t>(h.num_msg) * static_cast<int64_t>(kSquishIndexRecordSize);
  if (tail->index_bytes < counted)
    return status_corrupt(sq.index_path + ": " + std::to_string(tail->index_bytes) + " bytes, " +
                          std::to_string(h.num_msg) + " records counted");
  return status_ok();
}

// Room for one more message, as other readers count it.
MsgApiStatus check_room_for_message(const SquishState& sq) {
  const SquishBaseHeader& h = sq.header;
  if (h.num_msg >= kSquishMaxMessages)
    return status_error(MERR_NODS, sq.data_path + ": holds the most messages other readers take");
  if (h.uid > kSquishLastUmsgid)
    return status_error(MERR_NODS, sq.data_path + ": uid " + std::to_string(h.uid) +
                                       ": the UMSGIDs are used up; a new message would make the base "
                                       "unreadable to others");
  return status_ok();
}

// The frame the new one is linked from must be one.
MsgApiStatus check_last_frame(const FileSystem& files, const SquishState& sq, BaseTail* tail) {
  const SquishBaseHeader& h = sq.header;
  tail->last_frame_linked = false;
  if (h.last_frame == 0) return status_ok();
  if (h.last_frame < h.len)
    return status_corrupt(sq.data_path + ": last_frame " + std::to_string(h.last_frame) +
                          " inside the base header");
  SquishFrameHeader last;
  MsgApiStatus read = read_frame_header(files, sq, h.last_frame, &last);
  if (read.ok()) tail->last_frame_linked = last.next_frame != 0;
  return read;
}

// The state of the files before a new frame goes at end_frame, read from
// them into `tail`.
MsgApiStatus check_before_append(const FileSystem& files, const SquishState& sq, BaseTail* tail) {
  MsgApiStatus status = check_frame_header_size(sq);
  if (status.ok()) status = check_file_sizes(files, sq, tail);
  if (status.ok()) status = check_room_for_message(sq);
  if (status.ok()) status = check_last_frame(files, sq, tail);
  return status;
}

// A writer killed in the middle of an append leaves bytes past end_frame,
// index records past num_msg and a link from the last frame to the frame it
// was adding, none of which the header counts; strict readers want the files
// to end where the header says. Only done under the lock, with the `tail`
// the checks found.
bool trim_unreferenced_tails(const FileSystem& files, const SquishState& sq, const BaseTail& tail) {
  const SquishBaseHeader& h = sq.header;
  if (tail.last_frame_linked) {
    const uint8_t no_link[sizeof(uint32_t)] = {0, 0, 0, 0};
    if (!files.write_at(sq.sqd.fd, no_link, sizeof no_link, uint64_t{h.last_frame} + kSquishFrameNextOffset))
      return false;
  }
  uint64_t index_end = static_cast<uint64_t>(h.num_msg) * kSquishIndexRecordSize;
  if (tail.data_bytes > static_cast<int64_t>(h.end_frame) && !files.truncate(sq.sqd.fd, h.end_frame))
    return false;
  if (tail.index_bytes > static_cast<int64_t>(index_end) && !files.truncate(sq.sqi.fd, index_end))
    return false;
  return true;
}

std::string build_frame(const MsgMessage& m, const SquishBaseHeader& h, uint32_t umsgid) {
  uint32_t need = static_cast<uint32_t>(kSquishXmsgSize + m.ctrl.size() + m.total_len);
  SquishFrameHeader frame = {kSquishFrameId, 0, h.last_frame, need, need,
                             static_cast<uint32_t>(m.ctrl.size()), kSquishFrameNormal};
  XMSG x = m.header;
  x.attr |= MSGUID;
  x.umsgid = umsgid;
  if (x.ftsc_date[0] == '\0' && (x.date_written.date != 0 || x.date_written.time != 0)) {
    std::string date = ftsc_date_from_stamp(x.date_written);
    std::memcpy(x.ftsc_date, date.c_str(), date.size() + 1);
  }
  std::string bytes(kSquishFrameHeaderSize + need, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data());
  squish_encode_frame_header(frame, p);
  squish_encode_xmsg(x, p + kSquishFrameHeaderSize);
  size_t pos = kSquishFrameHeaderSize + kSquishXmsgSize;
  bytes.replace(pos, m.ctrl.size(), m.ctrl);
  pos += m.ctrl.size();
  bytes.replace(pos, std::min<size_t>(m.text.size(), m.total_len), m.text, 0, m.total_len);
  return bytes;
}

MsgApiStatus append_frame(MsgMessage& m, const BaseTail& tail) {
  const FileSystem& files = *m.area->files;
  SquishState& sq = m.area->squish;
  drop_index_cache(sq);
  SquishBaseHeader h = sq.header;
  uint64_t need = kSquishXmsgSize + m.ctrl.size() + static_cast<uint64_t>(m.total_len);
  if (h.end_frame + kSquishFrameHeaderSize + need > kSquishMaxDataSize)
    return status_error(MERR_NODS, sq.data_path + ": a frame of " + std::to_string(need) +
                                       " bytes would pass the largest size other readers take");

  uint32_t ofs = h.end_frame;
  uint32_t umsgid = h.uid;
  std::string frame = build_frame(m, h, umsgid);
  SquishIndexRecord record = {ofs, umsgid, squish_index_hash(m.header)};
  uint8_t record_bytes[kSquishIndexRecordSize];
  squish_encode_index_record(record, record_bytes);
  uint64_t record_pos = index_offset(h.num_msg + 1);
  uint64_t link_pos = uint64_t{h.last_frame} + kSquishFrameNextOffset;

  if (!trim_unreferenced_tails(files, sq, tail)) return write_failed(sq.data_path, h.end_frame);
  if (!files.write_at(sq.sqd.fd, frame.data(), frame.size(), ofs)) return write_failed(sq.data_path, ofs);
  if (!files.write_at(sq.sqi.fd, record_bytes, sizeof record_bytes, record_pos))
    return write_failed(sq.index_path, record_pos);
  if (h.last_frame != 0) {
    uint8_t link[sizeof(uint32_t)];
    put_u32(link, ofs);
    if (!files.write_at(sq.sqd.fd, link, sizeof link, link_pos)) return write_failed(sq.data_path, link_pos);
  }

  SquishBaseHeader next = h;
  next.num_msg = next.high_msg = h.num_msg + 1;
  next.uid = h.uid + 1;
  if (h.begin_frame == 0) next.begin_frame = ofs;
  next.last_frame = ofs;
  next.end_frame = static_cast<uint32_t>(ofs + frame.size());
  uint8_t header_bytes[kSquishBaseHeaderSize];
  squish_encode_base_header(next, header_bytes);
  if (!files.write_at(sq.sqd.fd, header_bytes, sizeof header_bytes, 0, true))
    return write_failed(sq.data_path, 0);

  sq.header = next;
  m.number = next.num_msg;
  m.frame_ofs = ofs;
  m.index = record;
  m.header.attr |= MSGUID;
  m.header.umsgid = umsgid;
  return status_ok();
}

MsgApiStatus squish_area_open(MsgArea& area, const std::string& base, uint16_t mode) {
  const FileSystem& files = *area.files;
  SquishState& sq = area.squish;
  sq.base = base;
  std::string data = existing_area_file(base, ".sqd");
  if (data.empty()) {
    if (mode == MSGAREA_NORMAL) return status_error(MERR_NOENT, base + ".sqd: no such base");
    MsgApiStatus created = create_base(files, base);
    if (!created.ok()) return created;
    data = base + ".sqd";
  }
  sq.data_path = data;
  sq.writable = !area.read_only;
  MsgApiStatus opened = open_area_file(files, data, sq.sqd, &sq.writable);
  if (!opened.ok()) return opened;
  std::string index = existing_area_file(base, ".sqi");
  if (index.empty()) {
    if (!sq.writable) return status_corrupt(base + ".sqi: missing, and the base is read-only");
    // A missing index of an existing base: an empty one lets the area open;
    // messages the header counts but no record holds are passed over.
    index = base + ".sqi";
    MsgApiStatus made = create_empty_file(files, index);
    if (!made.ok()) return made;
  }
  sq.index_path = index;
  opened = open_area_file(files, index, sq.sqi, &sq.writable);
  if (!opened.ok()) return opened;
  return read_base_header(files, sq);
}

void squish_area_close(MsgArea& area) {
  area.squish.tail_checked = false;
  area.squish.sqd.reset();
  area.squish.sqi.reset();
}

MsgApiStatus squish_area_lock(MsgArea& area) {
  const FileSystem& files = *area.files;
  SquishState& sq = area.squish;
  if (!sq.writable) return status_error(MERR_EACCES, sq.data_path + ": opened read-only");
  MsgApiStatus locked =
      lock_status(files.lock(sq.sqd.fd, kSquishLockRange, area.lock_wait), sq.data_path);
  if (!locked.ok()) return locked;
  sq.tail_checked = false;
  MsgApiStatus read = read_base_header(files, sq);
  if (!read.ok()) {
    files.unlock(sq.sqd.fd, kSquishLockRange);
    return read;
  }
  // Tidying only: a base that takes no append is still read.
  BaseTail tail;
  if (check_before_append(files, sq, &tail).ok())
    sq.tail_checked = trim_unreferenced_tails(files, sq, tail);
  return status_ok();
}

void squish_area_unlock(MsgArea& area) {
  area.squish.tail_checked = false;
  area.files->unlock(area.squish.sqd.fd, kSquishLockRange);
}

// Re-reads the base header unless the area is locked (then it is current).
MsgApiStatus squish_area_refresh(MsgArea& area) {
  if (area.locked) return status_ok();
  return read_base_header(*area.files, area.squish);
}

bool squish_area_writable(const MsgArea& area) { return area.squish.writable; }

// Squish numbers are dense: the count is the highest number.
uint32_t squish_area_num_msg(const MsgArea& area) { return area.squish.header.num_msg; }

uint32_t squish_area_next_number(const MsgArea& area, uint32_t after) {
  return after < area.squish.header.num_msg ? after + 1 : 0;
}

// The message number of the high-water mark (a UMSGID in the header).
uint32_t squish_area_high_water(MsgArea& area) {
  const SquishState& sq = area.squish;
  uint32_t mark = sq.header.high_water;
  if (mark == 0) return 0;
  // Highest message whose UMSGID is not above the mark; UMSGIDs ascend.
  uint32_t low = 0, high = sq.header.num_msg;
  while (low < high) {
    uint32_t mid = low + (high - low + 1) / 2;
    SquishIndexRecord record;
    if (!read_index_record(*area.files, sq, mid, &record).ok()) return low;
    if (record.umsgid <= mark)
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

MsgApiStatus squish_message_open(MsgArea& area, uint32_t number, MsgMessage& m) {
  SquishState& sq = area.squish;
  if (number == 0) return status_error(MERR_NOENT, "no message number 0");
  if (number > sq.header.num_msg) {
    MsgApiStatus refreshed = squish_area_refresh(area);
    if (!refreshed.ok()) return refreshed;
    if (number > sq.header.num_msg)
      return status_error(MERR_NOENT, sq.data_path + ": no message " + std::to_string(number) + " of " +
                                          std::to_string(sq.header.num_msg));
  }
  SquishIndexRecord record;
  MsgApiStatus indexed = index_record_for_open(area, number, &record);
  if (!indexed.ok()) return indexed;
  const SquishBaseHeader& h = sq.header;
  if (record.ofs < h.len || record.ofs >= h.end_frame)
    return status_corrupt(status_place(sq.index_path, index_offset(number)) + ": index record: ofs " +
                          std::to_string(record.ofs) + " outside the frames " + std::to_string(h.len) + ".." +
                          std::to_string(h.end_frame));
  SquishFrameHeader frame;
  MsgApiStatus read = read_message_frame(*area.files, sq, record.ofs, &frame);
  if (!read.ok()) return read;

  m.number = number;
  m.frame_ofs = record.ofs;
  m.index = record;
  m.read_in_lock = area.locked ? area.locks_taken : 0;
  const uint8_t* message = sq.frame_buffer.data() + h.sz_sqhdr;
  const char* after_xmsg = reinterpret_cast<const char*>(message) + kSquishXmsgSize;
  MsgApiStatus decoded = squish_decode_xmsg(message, message + frame.msg_length, &m.header);
  if (!decoded.ok()) return status_at(sq.data_path, uint64_t{record.ofs} + h.sz_sqhdr, std::move(decoded));
  m.ctrl.assign(after_xmsg, frame.clen);
  m.stored_ctrl_len = frame.clen;
  m.text.assign(after_xmsg + frame.clen, frame.msg_length - kSquishXmsgSize - frame.clen);
  shrink_frame_buffer(sq);
  return status_ok();
}

// The base header and the checks of the files before an append, read from
// the files unless this lock has checked them already: then the header held
// is the one on disk and the files end where it says.
MsgApiStatus prepare_append(MsgArea& area, BaseTail* tail) {
  SquishState& sq = area.squish;
  if (area.locked && sq.tail_checked) {
    *tail = tail_as_counted(sq.header);
    MsgApiStatus status = check_frame_header_size(sq);
    if (status.ok()) status = check_room_for_message(sq);
    return status;
  }
  MsgApiStatus status = read_base_header(*area.files, sq);
  if (status.ok()) status = check_before_append(*area.files, sq, tail);
  return status;
}

// Stores a created message: frame, then index record, then the link from
// the previous frame, then the base header, so that a process killed at any
// point leaves a base holding every earlier message.
MsgApiStatus squish_message_store(MsgMessage& m) {
  MsgArea& area = *m.area;
  if (!area.squish.writable) return status_error(MERR_EACCES, area.squish.data_path + ": opened read-only");
  AreaUpdateLock lock(area, area.squish.sqd.fd, kSquishLockRange, area.squish.data_path);
  if (!lock.status.ok()) return std::move(lock.status);
  SquishState& sq = area.squish;
  BaseTail tail;
  MsgApiStatus status = prepare_append(area, &tail);
  if (status.ok()) status = append_frame(m, tail);
  sq.tail_checked = area.locked && status.ok();
  if (status.ok()) m.stored_ctrl_len = static_cast<uint32_t>(m.ctrl.size());
  return status;
}

// Rewrites the stored header of an existing message and its index hash.
MsgApiStatus squish_message_rewrite_header(MsgMessage& m, const XMSG& header) {
  MsgArea& area = *m.area;
  SquishState& sq = area.squish;
  if (!sq.writable) return status_error(MERR_EACCES, sq.data_path + ": opened read-only");
  AreaUpdateLock lock(area, area.squish.sqd.fd, kSquishLockRange, area.squish.data_path);
  if (!lock.status.ok()) return std::move(lock.status);
  // The message must still be where it was opened: another program may have
  // deleted or packed in the meantime unless the lock held since the open.
  SquishIndexRecord record = m.index;
  bool locked_since_open = area.locked && m.read_in_lock == area.locks_taken;
  if (!locked_since_open) {
    MsgApiStatus read = read_index_record(*area.files, sq, m.number, &record);
    if (!read.ok()) return read;
    if (record.ofs != m.frame_ofs || record.umsgid != m.index.umsgid)
      return status_corrupt(status_place(sq.index_path, index_offset(m.number)) + ": message " +
                            std::to_string(m.number) + " moved since it was opened");
  }
  XMSG x = header;
  x.attr |= MSGUID;
  x.umsgid = record.umsgid;
  uint8_t bytes[kSquishXmsgSize];
  squish_encode_xmsg(x, bytes);
  uint64_t xmsg_pos = uint64_t{m.frame_ofs} + sq.header.sz_sqhdr;
  if (!area.files->write_at(sq.sqd.fd, bytes, sizeof bytes, xmsg_pos))
    return write_failed(sq.data_path, xmsg_pos);
  // Most rewrites (a flag set) leave the hash as it is on disk.
  uint32_t new_hash = squish_index_hash(x);
  if (new_hash != record.hash) {
    uint8_t hash[sizeof(uint32_t)];
    put_u32(hash, new_hash);
    uint64_t hash_pos = index_offset(m.number) + kSquishIndexHashOffset;
    drop_index_cache(sq);
    if (!area.files->write_at(sq.sqi.fd, hash, sizeof hash, hash_pos))
      return write_failed(sq.index_path, hash_pos);
  }
  m.header = x;
  m.index.hash = new_hash;
  return status_ok();
}

uint32_t squish_message_uid(const MsgMessage& m) { return m.index.umsgid; }

bool squish_message_index_hash(const MsgMessage& m, uint32_t* hash) {
  *hash = m.index.hash;
  return true;
}

}  // namespace

const AreaKind kSquishAreaKind = {
    .open = squish_area_open,
    .close = squish_area_close,
    .lock = squish_area_lock,
    .unlock = squish_area_unlock,
    .refresh = squish_area_refresh,
    .writable = squish_area_writable,
    .high_msg = squish_area_num_msg,
    .num_msg = squish_area_num_msg,
    .high_water = squish_area_high_water,
    .next_number = squish_area_next_number,
    .message_open = squish_message_open,
    .message_store = squish_message_store,
    .messages_store = nullptr,
    .message_rewrite_header = squish_message_rewrite_header,
    .message_uid = squish_message_uid,
    .message_index_hash = squish_message_index_hash,
};
