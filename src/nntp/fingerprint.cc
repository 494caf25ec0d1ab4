#include "nntp/fingerprint.h"

#include "settings/ascii.h"

namespace {

// The text behind openssl's label, when there is one.
std::string_view without_label(std::string_view text) {
  size_t equals = text.rfind('=');
  return equals == std::string_view::npos ? text : text.substr(equals + 1);
}

}  // namespace

std::optional<Sha256Fingerprint> fingerprint_parse(std::string_view text) {
  text = without_label(text);
  Sha256Fingerprint fingerprint{};
  size_t at = 0;
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0 && at < text.size() && text[at] == ':') ++at;
    if (at + 2 > text.size()) return std::nullopt;
    int high = ascii_hex_value(text[at]);
    int low = ascii_hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    fingerprint[i] = static_cast<unsigned char>(high * 16 + low);
    at += 2;
  }
  if (at != text.size()) return std::nullopt;
  return fingerprint;
}

std::string fingerprint_format(const Sha256Fingerprint& fingerprint) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : fingerprint) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}
