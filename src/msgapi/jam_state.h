// What stands behind a handle of a JAM area and of a message in one; part
// of the records of area_handle.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgapi/file_io.h"
#include "msgapi/jam_format.h"

struct JamState {
  std::string base;         // path without extension
  std::string header_path;  // the .jhr opened, in the case found
  std::string text_path;    // the .jdt
  std::string index_path;   // the .jdx
  FileDescriptor jhr;
  FileDescriptor jdt;
  FileDescriptor jdx;
  bool writable = false;
  bool echo = false;        // new messages carry the echomail type bit
  JamBaseHeader header = {};  // as last read; authoritative while locked
  uint64_t index_records = 0;  // whole records of the .jdx, with `header`
  // The whole index, for the counts and a scan: current while the header's
  // ModCounter and the .jdx size are the ones it was read with, which every
  // change by any JAM program advances; appends of this process extend it.
  std::vector<JamIndexRecord> index;
  bool index_loaded = false;
  uint32_t index_mod_counter = 0;
  uint64_t index_loaded_records = 0;
  uint32_t live_messages = 0;  // records of the loaded index with a header
  // Set under the lock once the ends of the three files are known (and
  // what a killed writer left past the last header trimmed): appends of
  // this lock then write there without looking again. Cleared by a failed
  // append, the unlock and the close.
  bool tail_checked = false;
  uint64_t header_end = 0;  // where the next message header goes in the .jhr
  uint64_t text_end = 0;    // where the next text goes in the .jdt
  // A message header and the start of its subfields, read together.
  std::vector<uint8_t> header_buffer;
};

struct JamMessageState {
  uint32_t header_offset = 0;
  JamMessageHeader header = {};  // the fixed part as read
};
