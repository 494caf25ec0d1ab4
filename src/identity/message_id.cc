#include "identity/message_id.h"

#include "settings/ascii.h"
#include "settings/text_split.h"

namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text)
    if (!test(c)) return false;
  return true;
}

bool is_atext(char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return is_ascii_letter(c) || is_ascii_digit(c) || kSpecials.find(c) != std::string_view::npos;
}

bool is_dot_atom_text(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view atom : text_split(text, '.'))
    if (atom.empty() || !all_of(atom, is_atext)) return false;
  return true;
}

// RFC 5536's mdtext: printable ASCII but '[', '\' and ']' (and '>' here,
// which would end the msg-id).
bool is_mdtext(char c) { return c >= 33 && c <= 126 && c != '[' && c != '\\' && c != ']' && c != '>'; }

bool is_no_fold_literal(std::string_view text) {
  return text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
         all_of(text.substr(1, text.size() - 2), is_mdtext);
}

}  // namespace

bool message_id_is_valid(std::string_view message_id) {
  if (message_id.size() > kMessageIdMax || message_id.size() < 5) return false;
  if (message_id.front() != '<' || message_id.back() != '>') return false;
  std::string_view inner = message_id.substr(1, message_id.size() - 2);
  size_t at_sign = inner.find('@');
  if (at_sign == std::string_view::npos) return false;
  std::string_view right = inner.substr(at_sign + 1);
  return is_dot_atom_text(inner.substr(0, at_sign)) &&
         (is_dot_atom_text(right) || is_no_fold_literal(right));
}
