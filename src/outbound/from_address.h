// The From address of a posted article, made from the message's from-name.
// Servers differ in how much of RFC 5322 they check; an address that is a
// plain local-part@domain, each a dot-atom, passes them all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The From address holds at most this many characters (a 256-byte field),
// its local part at most kLocalPartMax (RFC 5321).
inline constexpr size_t kFromAddressMax = 255;
inline constexpr size_t kLocalPartMax = 64;

// The local part of a name with nothing usable in it.
inline constexpr const char* kNamelessLocalPart = "unknown";

// The address of a from-name (ASCII; other bytes count as separators).
// A name holding one '@' with a dot-atom on each side is an address
// already and is taken lower-cased. Any other name gives a local part of
// its RFC 5322 atext characters, lower-cased, each run of anything else
// (blanks, dots, ",;:<>()[]\"@") made one full stop, none at either end;
// then "@" and the domain lower-cased, a control byte in it as '?'. A name
// that leaves no local part gives kNamelessLocalPart.
std::string make_from_address(std::string_view from_name, std::string_view domain);
