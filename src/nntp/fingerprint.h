// SHA-256 certificate fingerprints in the text form that
// `openssl x509 -noout -fingerprint -sha256` prints: 32 hexadecimal pairs
// joined by colons.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

using Sha256Fingerprint = std::array<unsigned char, 32>;

// Reads the pairs in either case. openssl's label up to the "=" ("sha256
// Fingerprint=") may stand in front, and the colons may be left out. None
// for any other text.
std::optional<Sha256Fingerprint> fingerprint_parse(std::string_view text);

// Upper-case pairs joined by colons, as openssl prints them.
std::string fingerprint_format(const Sha256Fingerprint& fingerprint);
