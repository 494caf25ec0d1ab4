// The thread index file of an area in the home, as a killed writer, a full
// disk or a damaged one may leave it: what decodes is a header of the area
// and then a run of good records in ascending order, each the bytes it
// came from exactly.
//
// Input: the file. The area hash asked for is the one the header holds
// (its bytes 16 to 23), one more for inputs of odd length.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "threads/index_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  uint64_t area_hash = 0;
  if (size >= kIndexAreaHashOffset + 8) std::memcpy(&area_hash, data + kIndexAreaHashOffset, 8);
  area_hash += size % 2;
  IndexContents contents;
  std::string error;
  bool decoded = index_decode(bytes, area_hash, &contents, &error);
  FUZZ_CHECK(decoded == error.empty(), "a refused file says why, and only a refused one");
  if (!decoded) {
    FUZZ_CHECK(contents.records.empty() && contents.valid_length == 0, "a refused file gives nothing");
    return 0;
  }
  FUZZ_CHECK(contents.valid_length == kIndexHeaderSize + contents.records.size() * kIndexRecordSize &&
                 contents.valid_length <= size,
             "the valid length is the header and the good records");
  std::string records;
  for (size_t i = 0; i < contents.records.size(); ++i) {
    if (i > 0)
      FUZZ_CHECK(contents.records[i].number > contents.records[i - 1].number, "records come by ascending number");
    records += index_encode_record(contents.records[i]);
  }
  // The header's reserved bytes are not looked at; every byte of a record is.
  FUZZ_CHECK(records == bytes.substr(kIndexHeaderSize, contents.valid_length - kIndexHeaderSize),
             "the good records are the file's bytes exactly");
  // Decoding what it trusts gives the same again.
  IndexContents again;
  FUZZ_CHECK(index_decode(index_encode_header(area_hash) + records, area_hash, &again, &error) &&
                 again.records == contents.records,
             "the good part decodes as itself");
  return 0;
}
