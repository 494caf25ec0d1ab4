// The References header of an article, as anyone who can post writes it,
// and the References Kelvo makes of it for a follow-up: only valid msg-ids
// are read, in their order, and the follow-up's line keeps the thread's
// start and the precursor and fits one header line.
//
// Input: the precursor's Message-ID up to the first LF, then its
// References value.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "identity/message_id.h"
#include "threads/references.h"

namespace {

// The ids, as read, stand in the value one after the other.
void check_parsed(const std::vector<std::string>& ids, std::string_view value) {
  size_t from = 0;
  for (const std::string& id : ids) {
    FUZZ_CHECK_TEXT(message_id_is_valid(id), "only valid msg-ids are read", id);
    size_t at = value.find(id, from);
    FUZZ_CHECK_TEXT(at != std::string_view::npos, "the msg-ids are the value's, in its order", id);
    from = at + id.size();
  }
}

// Whether `part` is `whole` with some elements left out.
bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t j = 0;
  for (const std::string& id : whole)
    if (j < part.size() && part[j] == id) ++j;
  return j == part.size();
}

void check_followup(std::vector<std::string> precursor_references, const std::string& precursor_id) {
  std::vector<std::string> ids = references_for_followup(precursor_references, precursor_id);
  std::vector<std::string> all = precursor_references;
  all.push_back(precursor_id);
  FUZZ_CHECK(!ids.empty() && ids.back() == precursor_id, "the precursor is the last reference");
  FUZZ_CHECK(ids.front() == all.front(), "the thread's start stays the first reference");
  FUZZ_CHECK(is_subsequence(ids, all), "trimming only leaves references out, in their order");
  std::string value = references_value(ids);
  FUZZ_CHECK(references_line_length(ids) == std::string_view("References: ").size() + value.size(),
             "the line's length is its name and its value");
  FUZZ_CHECK_TEXT(references_line_length(ids) <= kHeaderLineMax, "the References line fits one header line",
                  value);
  FUZZ_CHECK_TEXT(references_parse(value) == ids, "the value reads back as its msg-ids", value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  std::string precursor_id(in.bytes(in.rest.find('\n')));
  in.byte();
  std::string_view value = in.take_rest();
  std::vector<std::string> ids = references_parse(value);
  check_parsed(ids, value);
  // Kelvo makes a follow-up's References only from a precursor whose own
  // Message-ID is one.
  if (message_id_is_valid(precursor_id)) check_followup(ids, precursor_id);
  return 0;
}
