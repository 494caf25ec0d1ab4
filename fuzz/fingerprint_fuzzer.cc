// The tlsfingerprint value of kelvo.cfg, as a sysop pastes it from openssl
// (or mistypes it): taken only in the forms openssl prints, with the
// colons or without, and written back as openssl prints it.
#include <string>

#include "fuzz_support.h"
#include "nntp/fingerprint.h"
#include "settings/ascii.h"

namespace {

// 32 hexadecimal pairs, each but the first after an optional colon, behind
// openssl's label (anything up to the last '='): the bytes they give.
std::optional<Sha256Fingerprint> read_as_openssl_prints(std::string_view text) {
  size_t equals = text.rfind('=');
  if (equals != std::string_view::npos) text.remove_prefix(equals + 1);
  Sha256Fingerprint bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && text.starts_with(':')) text.remove_prefix(1);
    if (text.size() < 2 || ascii_hex_value(text[0]) < 0 || ascii_hex_value(text[1]) < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(ascii_hex_value(text[0]) * 16 + ascii_hex_value(text[1]));
    text.remove_prefix(2);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

void check_written(const Sha256Fingerprint& fingerprint) {
  std::string text = fingerprint_format(fingerprint);
  FUZZ_CHECK_TEXT(text.size() == 95, "a fingerprint is written as 32 pairs and 31 colons", text);
  for (size_t i = 0; i < text.size(); ++i) {
    bool colon_place = i % 3 == 2;
    char c = text[i];
    FUZZ_CHECK_TEXT(colon_place ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'),
                    "upper-case pairs joined by colons", text);
  }
  FUZZ_CHECK_TEXT(fingerprint_parse(text) == fingerprint, "a written fingerprint reads back", text);
  FUZZ_CHECK_TEXT(fingerprint_parse("sha256 Fingerprint=" + text) == fingerprint,
                  "openssl's label is passed over", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Sha256Fingerprint> parsed = fingerprint_parse(text);
  FUZZ_CHECK_TEXT(parsed == read_as_openssl_prints(text),
                  "a fingerprint is taken in openssl's forms, and only in them", text);
  if (parsed) check_written(*parsed);
  if (size >= 32) {
    Sha256Fingerprint any{};
    for (size_t i = 0; i < any.size(); ++i) any[i] = data[i];
    check_written(any);
  }
  return 0;
}
