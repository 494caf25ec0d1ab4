// Content-Transfer-Encoding: the body bytes as they travel, turned back
// into the bytes they stand for. Decoding is lenient: what cannot be read
// as the encoding is kept as it is (quoted-printable) or skipped (base64),
// never a reason to lose the rest of the body.
#pragma once

#include <string>
#include <string_view>

enum class TransferEncoding {
  kIdentity,         // 7bit, 8bit, binary, absent or unknown: bytes as they are
  kQuotedPrintable,
  kBase64,
};

// The encoding named by a Content-Transfer-Encoding value, in any case,
// with white space and a comment around it allowed. Unknown names are
// taken as identity, so the body is kept rather than dropped.
TransferEncoding transfer_encoding_parse(std::string_view value);

// Soft line breaks ("=" at the end of a line, white space after it
// allowed) are removed, "=XX" in either case becomes the byte, white space
// at the end of a line is dropped, and a "=" not followed by two hex
// digits is kept as it is. Line ends are kept in the form they came in.
std::string transfer_decode_quoted_printable(std::string_view encoded);

// Bytes outside the base64 alphabet (white space, line ends, garbage) are
// skipped; the first "=" ends the data. A last group of two or three
// characters still gives its one or two bytes; a lone last character is
// dropped.
std::string transfer_decode_base64(std::string_view encoded);

// Base64 without line breaks, padded with "=", for encoded words.
std::string transfer_encode_base64(std::string_view bytes);

std::string transfer_decode(TransferEncoding encoding, std::string_view body);
