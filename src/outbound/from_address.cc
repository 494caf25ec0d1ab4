#include "outbound/from_address.h"

#include <algorithm>

#include "settings/ascii.h"

namespace {

bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// The atext of `text`, lower-cased, its atoms joined by single dots.
std::string dot_atom_of(std::string_view text, size_t most) {
  std::string atom;
  bool separated = false;
  for (char c : text) {
    if (!is_atext(c)) {
      separated = !atom.empty();
      continue;
    }
    if (separated) atom += '.';
    separated = false;
    atom += ascii_lower(c);
  }
  if (atom.size() > most) atom.resize(most);
  while (!atom.empty() && atom.back() == '.') atom.pop_back();
  return atom;
}

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// The name as an address, when it is one: one '@', a dot-atom after it
// exactly as written, and something usable before it.
std::string address_in_name(std::string_view name) {
  size_t at = name.find('@');
  if (at == std::string_view::npos || name.find('@', at + 1) != std::string_view::npos) return "";
  std::string_view host = name.substr(at + 1);
  std::string host_atom = dot_atom_of(host, kFromAddressMax);
  if (host_atom.empty() || host_atom != lowered(host)) return "";
  std::string local = dot_atom_of(name.substr(0, at), kLocalPartMax);
  if (local.empty()) return "";
  return local + "@" + host_atom;
}

}  // namespace

std::string make_from_address(std::string_view from_name, std::string_view domain) {
  while (!from_name.empty() && (from_name.back() == ' ' || from_name.back() == '\t'))
    from_name.remove_suffix(1);
  while (!from_name.empty() && (from_name.front() == ' ' || from_name.front() == '\t'))
    from_name.remove_prefix(1);
  std::string address = address_in_name(from_name);
  if (address.empty()) {
    std::string local = dot_atom_of(from_name, kLocalPartMax);
    address = (local.empty() ? kNamelessLocalPart : local) + "@" + lowered(domain);
  }
  // A control byte of a sysop's quoted domain would end the header line,
  // or make one servers refuse.
  for (char& c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (address.size() > kFromAddressMax) address.resize(kFromAddressMax);
  return address;
}
