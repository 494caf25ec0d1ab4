#include "msgapi/msg_area.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msgapi/ftsc_date.h"
#include "msgapi/le_coding.h"

uint32_t msg_file_number(const char* name) {
  size_t digits = 0;
  uint64_t value = 0;
  while (name[digits] >= '0' && name[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(name[digits] - '0');
    if (value > 0xFFFFFFFEu) return 0;
    ++digits;
  }
  if (digits == 0 || strcasecmp(name + digits, ".msg") != 0) return 0;
  return static_cast<uint32_t>(value);
}

namespace {

// Larger files are not messages.
constexpr int64_t kMaxMessageFile = 64 * 1024 * 1024;
// Attempts at a free number when other writers keep taking the next one.
constexpr int kCreateAttempts = 100;

std::string file_path(const MsgDirState& dir, uint32_t number, const char* extension) {
  return dir.dir + "/" + std::to_string(number) + extension;
}

// Lower-case name first; an upper-case .MSG written by another program
// is read as well.
// A header rewrite opens the file again for writing.
int open_message_file(const FileSystem& files, const MsgDirState& dir, uint32_t number,
                      std::string* path) {
  for (const char* extension : {".msg", ".MSG"}) {
    *path = file_path(dir, number, extension);
    int fd = files.open(*path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  *path = file_path(dir, number, ".msg");  // the name a missing message is reported by
  errno = ENOENT;
  return -1;
}

// The whole file; one too short for a header is left to the decoder.
MsgApiStatus read_message_file(const FileSystem& files, int fd, const std::string& path,
                               std::string* bytes) {
  int64_t size = files.size(fd);
  if (size < 0) return status_error(MERR_BADF, path + ": " + std::strerror(errno));
  if (size > kMaxMessageFile)
    return status_corrupt(path + ": " + std::to_string(size) + " bytes, more than any message");
  bytes->assign(static_cast<size_t>(size), '\0');
  if (!read_all_at(files, fd, bytes->data(), bytes->size(), 0))
    return status_error(MERR_BADF, path + ": cannot read");
  return status_ok();
}

MsgApiStatus decode_message_header(const std::string& bytes, const std::string& path, MsgFileHeader* header) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return status_at(path, msg_decode_header(p, p + bytes.size(), header));
}

// The high-water mark of an echo area lives in a recognisable 1.msg.
void read_high_water_mark(const FileSystem& files, MsgDirState& dir) {
  dir.has_high_water_mark = false;
  dir.high_water = 0;
  if (!dir.echo || dir.numbers.empty() || dir.numbers.front() != 1) return;
  std::string path;
  FileDescriptor fd(open_message_file(files, dir, 1, &path));
  std::string bytes;
  MsgFileHeader header;
  if (fd.fd < 0 || !read_message_file(files, fd.fd, path, &bytes).ok() ||
      !decode_message_header(bytes, path, &header).ok() || !msg_is_high_water_mark(header))
    return;
  dir.has_high_water_mark = true;
  dir.high_water = header.reply_to;
  dir.numbers.erase(dir.numbers.begin());
}

uint32_t msg_area_high(const MsgArea& area) {
  return area.dir.numbers.empty() ? 0 : area.dir.numbers.back();
}

uint32_t new_message_number(const MsgArea& area) {
  uint32_t next = msg_area_high(area) + 1;
  // Number 1 of an echo area belongs to the tossers' high-water mark.
  if (area.dir.echo) next = std::max<uint32_t>(next, 2);
  return next;
}

// The whole file of a new message, and the header it starts with.
std::string file_bytes(const MsgMessage& m, MsgFileHeader* header) {
  *header = {};
  msg_header_from_xmsg(m.header, *header);
  std::string bytes(kMsgHeaderSize, '\0');
  msg_encode_header(*header, reinterpret_cast<uint8_t*>(bytes.data()));
  if (!m.area->dir.echo) bytes += msg_addressing_lines(m.header, m.area->def_zone, m.ctrl);
  bytes += msg_kludge_lines(m.ctrl);
  std::string text = m.text.substr(0, m.total_len);
  bytes.append(text, 0, text.find('\0'));
  bytes += '\0';
  return bytes;
}

constexpr char kTemporaryPrefix[] = ".kelvo-";

// A temporary file that a killed writer left behind: readers ignore it, and
// the next listing removes it once its writer is gone.
bool stale_temporary(const char* name) {
  if (std::strncmp(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) != 0) return false;
  const char* pid_text = name + sizeof kTemporaryPrefix - 1;
  char* end = nullptr;
  long pid = std::strtol(pid_text, &end, 10);
  if (end == pid_text || *end != '-' || pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The name of a new message's file until it is complete, where the file
// system has no unnamed files; asked for only there.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  return kTemporaryPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

std::optional<DirStamp> dir_stamp(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return std::nullopt;
  return DirStamp{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec};
}

// Lists the directory again (other programs add files at any time).
MsgApiStatus msg_area_rescan(MsgArea& area) {
  // Taken first: a file added while the listing is read makes the next
  // lock list again.
  std::optional<DirStamp> stamp = dir_stamp(area.dir.dir);
  DIR* listing = opendir(area.dir.dir.c_str());
  if (listing == nullptr) return status_from_errno(errno, area.dir.dir);
  std::vector<uint32_t> numbers;
  while (struct dirent* entry = readdir(listing)) {
    uint32_t number = msg_file_number(entry->d_name);
    if (number != 0) numbers.push_back(number);
    if (!area.read_only && stale_temporary(entry->d_name))
      area.files->unlink(area.dir.dir + "/" + entry->d_name);
  }
  closedir(listing);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  area.dir.numbers = std::move(numbers);
  area.dir.listed_as = stamp;
  read_high_water_mark(*area.files, area.dir);
  return status_ok();
}

// The lock of a *.MSG area: they have none that other programs honour, so
// the listing is taken afresh instead, unless the directory has not
// changed since it was listed and this handle wrote in it. (The kernel
// gives a directory changed after stat looked at it a later time; where a
// coarser clock hides a change, the exclusive names of new files still
// keep every other program's file, and a number found taken lists again.
// A listing of a directory that holds a thousand messages costs more than
// the stat does by a hundredfold.)
MsgApiStatus msg_area_lock(MsgArea& area) {
  if (area.dir.listed_as && dir_stamp(area.dir.dir) == area.dir.listed_as) return status_ok();
  return msg_area_rescan(area);
}

MsgApiStatus msg_area_open(MsgArea& area, const std::string& dir, uint16_t mode) {
  area.dir.dir = dir;
  area.dir.echo = (area.type & MSGTYPE_ECHO) != 0;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return status_from_errno(errno, dir);
    if (mode == MSGAREA_NORMAL) return status_error(MERR_NOENT, dir + ": no such directory");
    if (!make_directories(dir)) return status_from_errno(errno, dir);
  } else if (!S_ISDIR(st.st_mode)) {
    return status_corrupt(dir + ": not a directory");
  }
  return msg_area_rescan(area);
}

MsgApiStatus msg_message_open(MsgArea& area, uint32_t number, MsgMessage& m) {
  if (number == 0) return status_error(MERR_NOENT, "no message number 0");
  if (number == 1 && area.dir.has_high_water_mark)
    return status_error(MERR_NOENT, area.dir.dir + ": 1.msg is the high-water mark");
  FileDescriptor fd(open_message_file(*area.files, area.dir, number, &m.path));
  if (fd.fd < 0) return status_from_errno(errno, m.path);
  std::string bytes;
  MsgApiStatus read = read_message_file(*area.files, fd.fd, m.path, &bytes);
  if (read.ok()) read = decode_message_header(bytes, m.path, &m.file_header);
  if (!read.ok()) return read;

  m.number = number;
  m.header = msg_header_to_xmsg(m.file_header, area.def_zone);
  const char* body = bytes.data() + kMsgHeaderSize;
  const char* end = bytes.data() + bytes.size();
  KludgeSplit split = msg_split_kludges(body, end);
  msg_take_addressing(split.ctrl, m.header);
  m.stored_ctrl_len = static_cast<uint32_t>(split.ctrl.size());
  m.ctrl = split.ctrl.empty() ? std::string() : split.ctrl + '\0';
  m.text.assign(body + split.consumed, end);
  return status_ok();
}

// Gives the finished file its number; when another writer took the number
// first, the next free one is tried.
MsgApiStatus publish_under_free_number(MsgArea& area, UnnamedFile& file, uint32_t* number) {
  uint32_t candidate = new_message_number(area);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = file_path(area.dir, candidate, ".msg");
    if (unnamed_file_publish(*area.files, file, path)) {
      *number = candidate;
      return status_ok();
    }
    if (errno != EEXIST) return status_from_errno(errno, path);
    MsgApiStatus rescanned = msg_area_rescan(area);
    if (!rescanned.ok()) return status_error(MERR_BADF, rescanned.message());
    candidate = std::max(candidate + 1, new_message_number(area));
  }
  return status_error(MERR_SHARE, area.dir.dir + ": other writers took " + std::to_string(kCreateAttempts) +
                                      " numbers in a row");
}

// Gives the message's written file its number, and the message what the
// area then knows of it.
MsgApiStatus publish_message(MsgMessage& m, UnnamedFile& file, const MsgFileHeader& header) {
  MsgArea& area = *m.area;
  uint32_t number = 0;
  MsgApiStatus status = publish_under_free_number(area, file, &number);
  if (!status.ok()) return status;
  m.number = number;
  m.path = file_path(area.dir, number, ".msg");
  auto& numbers = area.dir.numbers;
  numbers.insert(std::upper_bound(numbers.begin(), numbers.end(), number), number);
  // The listing still holds all, this file included.
  if (area.dir.listed_as) area.dir.listed_as = dir_stamp(area.dir.dir);
  m.file_header = header;
  m.stored_ctrl_len = static_cast<uint32_t>(m.ctrl.substr(0, m.ctrl.find('\0')).size());
  m.created = false;
  return status_ok();
}

MsgApiStatus msg_message_store(MsgMessage& m) {
  MsgArea& area = *m.area;
  MsgFileHeader header;
  std::string bytes = file_bytes(m, &header);
  UnnamedFile file;
  MsgApiStatus status;
  if (!unnamed_file_write(*area.files, area.dir.dir, temporary_name, bytes, &file))
    status = status_from_errno(errno, area.dir.dir);
  if (status.ok()) status = publish_message(m, file, header);
  unnamed_file_discard(*area.files, file);
  return status;
}

// The files of a batch of new messages, written under no name by a thread
// of their own ahead of the thread that names them: a directory takes one
// new name at a time, and the writing of the next files goes on meanwhile.
struct FilesAhead {
  std::vector<UnnamedFile> files;
  std::vector<int> errors;  // per file once written: 0, or the errno of its failure
  size_t written = 0;       // the files done so far, in order
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable changed;
};

// Makes and writes the file of each message in turn; the header of each
// goes into `headers`. The messages are the caller's to change only once
// their files are written.
void write_files_ahead(const MsgArea& area, std::span<const MsgMessage> messages,
                       std::vector<MsgFileHeader>& headers, FilesAhead& ahead) {
  for (size_t i = 0; i < messages.size(); ++i) {
    {
      std::lock_guard lock(ahead.mutex);
      if (ahead.stopping) return;
    }
    std::string bytes = file_bytes(messages[i], &headers[i]);
    errno = 0;
    bool ok = unnamed_file_write(*area.files, area.dir.dir, temporary_name, bytes, &ahead.files[i]);
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    {
      std::lock_guard lock(ahead.mutex);
      ahead.errors[i] = error;
      ahead.written = i + 1;
    }
    ahead.changed.notify_one();
    if (!ok) return;
  }
}

// The errno of file `i` once the thread has written it; 0 when it is.
int wait_for_file(FilesAhead& ahead, size_t i) {
  std::unique_lock lock(ahead.mutex);
  ahead.changed.wait(lock, [&] { return ahead.written > i; });
  return ahead.errors[i];
}

MsgApiStatus msg_messages_store(std::span<MsgMessage> messages, size_t* stored) {
  MsgArea& area = *messages.front().area;
  std::vector<MsgFileHeader> headers(messages.size());
  FilesAhead ahead;
  ahead.files.resize(messages.size());
  ahead.errors.resize(messages.size());
  std::thread writer(write_files_ahead, std::cref(area), std::span<const MsgMessage>(messages),
                     std::ref(headers), std::ref(ahead));
  MsgApiStatus status;
  for (size_t i = 0; i < messages.size() && status.ok(); ++i) {
    if (int error = wait_for_file(ahead, i); error != 0) {
      status = status_from_errno(error, area.dir.dir);
      break;
    }
    status = publish_message(messages[i], ahead.files[i], headers[i]);
    if (status.ok()) ++*stored;
  }
  {
    std::lock_guard lock(ahead.mutex);
    ahead.stopping = true;
  }
  writer.join();
  // Written and never named, a file goes with its descriptor (or its
  // temporary name).
  for (UnnamedFile& file : ahead.files) unnamed_file_discard(*area.files, file);
  return status;
}

MsgApiStatus msg_message_rewrite_header(MsgMessage& m, const XMSG& header) {
  const FileSystem& files = *m.area->files;
  FileDescriptor fd(files.open(m.path, O_RDWR | O_CLOEXEC));
  if (fd.fd < 0) return status_from_errno(errno, m.path);
  MsgFileHeader file_header = m.file_header;
  msg_header_from_xmsg(header, file_header);
  // A header that holds zones and points (or nothing) where others keep the
  // dates is left that way.
  DateStamp written = get_stamp(m.file_header.stamps + kMsgWrittenStampOffset);
  if (!stamp_plausible(written))
    std::memcpy(file_header.stamps, m.file_header.stamps, kMsgStampsSize);
  uint8_t bytes[kMsgHeaderSize];
  msg_encode_header(file_header, bytes);
  if (!files.write_at(fd.fd, bytes, sizeof bytes, 0)) return status_error(MERR_NODS, m.path + ": cannot write");
  m.file_header = file_header;
  m.header = header;
  m.header.attr &= 0xFFFF;
  return status_ok();
}

// Nothing to close, unlock or refresh: no file stays open, and the listing
// is taken again at each lock.
void msg_area_close(MsgArea&) {}
void msg_area_unlock(MsgArea&) {}
MsgApiStatus msg_area_refresh(MsgArea&) { return status_ok(); }

bool msg_area_writable(const MsgArea&) { return true; }

uint32_t msg_area_num_msg(const MsgArea& area) { return static_cast<uint32_t>(area.dir.numbers.size()); }

uint32_t msg_area_high_water(MsgArea& area) { return area.dir.high_water; }

// *.MSG numbers have gaps.
uint32_t msg_area_next_number(const MsgArea& area, uint32_t after) {
  const auto& numbers = area.dir.numbers;
  auto next = std::upper_bound(numbers.begin(), numbers.end(), after);
  return next == numbers.end() ? 0 : *next;
}

uint32_t msg_message_uid(const MsgMessage& m) { return m.number; }

bool msg_message_index_hash(const MsgMessage&, uint32_t*) { return false; }

}  // namespace

const AreaKind kMsgAreaKind = {
    .open = msg_area_open,
    .close = msg_area_close,
    .lock = msg_area_lock,
    .unlock = msg_area_unlock,
    .refresh = msg_area_refresh,
    .writable = msg_area_writable,
    .high_msg = msg_area_high,
    .num_msg = msg_area_num_msg,
    .high_water = msg_area_high_water,
    .next_number = msg_area_next_number,
    .message_open = msg_message_open,
    .message_store = msg_message_store,
    .messages_store = msg_messages_store,
    .message_rewrite_header = msg_message_rewrite_header,
    .message_uid = msg_message_uid,
    .message_index_hash = msg_message_index_hash,
};
