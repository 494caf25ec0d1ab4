#include "threads/references.h"

#include "identity/message_id.h"

namespace {

constexpr std::string_view kFieldName = "References: ";

}  // namespace

std::vector<std::string> references_parse(std::string_view value) {
  std::vector<std::string> ids;
  // Each '<' is tried with the first '>' after it, which serves every '<'
  // before it: one pass over the value, however many '<' stand unclosed.
  // The outermost '<' comes first, since a domain literal may hold a '<'.
  size_t close = value.find('>');
  for (size_t open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
    if (close < open) close = value.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view id = value.substr(open, close - open + 1);
    if (!message_id_is_valid(id)) continue;
    ids.emplace_back(id);
    open = close;
  }
  return ids;
}

size_t references_line_length(const std::vector<std::string>& ids) {
  size_t length = kFieldName.size();
  for (const std::string& id : ids) length += id.size() + 1;
  // Each id was counted with a blank, but the last has none after it. Two ids of 10 bytes give 12
  // + 11 + 11 - 1 = 33.
  return ids.empty() ? length : length - 1;
}

void references_trim(std::vector<std::string>& ids) {
  size_t length = references_line_length(ids);
  while (length > kHeaderLineMax && ids.size() > 2) {
    // Takes off the id and its blank, so length stays right without a recount. Four ids of 250
    // bytes make 1015; removing the second leaves 764, which fits.
    length -= ids[1].size() + 1;
    ids.erase(ids.begin() + 1);
  }
}

std::vector<std::string> references_for_followup(std::vector<std::string> precursor_references,
                                                 std::string precursor_id) {
  // The precursor's id goes last, where trimming cannot reach it: only the second entry is ever
  // erased, and only while more than two remain.
  precursor_references.push_back(std::move(precursor_id));
  references_trim(precursor_references);
  return precursor_references;
}

std::string references_value(const std::vector<std::string>& ids) {
  std::string value;
  for (const std::string& id : ids) {
    if (!value.empty()) value += ' ';
    value += id;
  }
  return value;
}
