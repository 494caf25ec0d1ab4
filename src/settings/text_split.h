// A text cut at each separator byte, for the formats that are lists of
// pieces: kludge lines, lines of a text, the atoms of a Message-ID.
#pragma once

#include <string_view>
#include <vector>

// The pieces between the separators, empty ones included: one more than
// there are separators. The pieces point into `text`.
inline std::vector<std::string_view> text_split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  pieces.push_back(text);
  return pieces;
}
