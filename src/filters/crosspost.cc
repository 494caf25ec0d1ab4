#include "filters/crosspost.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t crosspost_count(std::string_view newsgroups) {
  size_t count = 0;
  bool in_name = false;
  for (char c : newsgroups) {
    if (c == ',') {
      in_name = false;
    } else if (!is_blank(c) && !in_name) {
      in_name = true;
      ++count;
    }
  }
  return count;
}

bool crosspost_exceeds(int32_t cap, size_t groups) {
  return cap > 0 && groups > static_cast<size_t>(cap);
}

std::string crosspost_rule_text(int32_t cap, size_t groups) {
  return "maxcrosspost " + std::to_string(cap) + ": " + std::to_string(groups) + " groups";
}
