#include "msgbase/imported_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/fido_address.h"
#include "settings/fnv_hash.h"

namespace {

using namespace std::string_literals;

TEST(ImportedMessageMsgid, IsTheAddressAndBothHalvesOfTheHash) {
  struct Case {
    const char* address;
    const char* message_id;
    const char* msgid;
  } cases[] = {
      {"2:250/10", "<x@y>", "2:250/10@797f81f4 165651c8"},
      {"2:250/10", "<part1.2b3c@news.example.org>", "2:250/10@1250135f 3ae17c20"},
      {"2:250/10.3", "<x@y>", "2:250/10.3@797f81f4 165651c8"},
      {"250/10", "<x@y>", "0:250/10@797f81f4 165651c8"},
      {"2:250/10.0", "", "2:250/10@cbf29ce4 84222325"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(imported_message_msgid(parse_fido_address(c.address), c.message_id), c.msgid)
        << c.address << " " << c.message_id;
}

TEST(ImportedMessageMsgid, TheHashIsFnv1a64) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(ImportedMessageRecognised, NeedsKelvosPidAndAHeaderKludge) {
  struct Case {
    const char* name;
    std::string control;
    bool recognised;
  } cases[] = {
      {"an import", "\x01MSGID: 2:250/10@1 2\x01PID: Kelvo 0.34\x01RFC-Message-ID: <x@y>", true},
      {"an import without Message-ID", "\x01PID: Kelvo 0.34\x01RFC-Path: a!b", true},
      {"an import as *.MSG text", "\x01PID: Kelvo 0.34\r\x01RFC-Path: a!b\r", true},
      {"a PID without version", "\x01PID: Kelvo\x01RFC-Path: a!b", true},
      {"kelvo-post's message", "\x01MSGID: 2:250/10 1\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2",
       false},
      {"another program's PID", "\x01PID: GoldED+ 1.1.5\x01RFC-Message-ID: <x@y>", false},
      {"a product that only begins the same", "\x01PID: KelvoX 1\x01RFC-Path: a", false},
      {"a header kludge in the text only", "\x01PID: Kelvo 0.34\rRFC-Path: a", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(imported_message_recognised(c.control), c.recognised) << c.name;
}

// ---- a year of imports -----------------------------------------------------

// A bijection of 64-bit numbers that looks random (SplitMix64's finaliser):
// distinct inputs give distinct values, so every Message-ID made from one
// differs from every other.
uint64_t scrambled(uint64_t n) {
  n += 0x9e3779b97f4a7c15ULL;
  n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9ULL;
  n = (n ^ (n >> 27)) * 0x94d049bb133111ebULL;
  return n ^ (n >> 31);
}

std::string base36(uint64_t n, size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text(digits, '0');
  for (size_t i = digits; i-- > 0; n /= 36) text[i] = kDigits[n % 36];
  return text;
}

std::string hex(uint64_t n, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(n));
  return std::string(text).substr(0, static_cast<size_t>(digits));
}

// The Message-ID of article `n`, written `day` days into the year, in the
// forms that newsreaders and servers give: INN's nnrpd, Thunderbird,
// Gnus, slrn, Google Groups, and serial forms that differ in a digit or two.
std::string simulated_message_id(uint64_t n, uint64_t day) {
  static const char* const kHosts[] = {"news.example.org", "dont-email.me", "individual.net",
                                       "news.eternal-september.org", "host.example.de"};
  uint64_t r = scrambled(n);
  std::string host = kHosts[r % 5];
  switch (n % 7) {
    case 0: return "<" + base36(r, 7) + "$" + base36(r >> 36, 4) + "$1@" + host + ">";
    case 1:
      return "<" + hex(r, 8) + "-" + hex(r >> 32, 4) + "-4" + hex(r >> 48, 3) + "-8" +
             hex(scrambled(r), 3) + "-" + hex(scrambled(r) >> 12, 12) + "@" + host + ">";
    case 2: return "<87" + base36(r, 10) + ".fsf@" + host + ">";
    case 3: return "<slrn" + base36(r, 10) + "." + base36(r >> 52, 3) + ".user@" + host + ">";
    case 4: return "<" + hex(r, 16) + "n@googlegroups.com>";
    case 5: return "<2024" + std::to_string(10000 + day) + "." + std::to_string(n) + "@" + host + ">";
    default: return "<" + std::to_string(n) + "@" + host + ">";
  }
}

// The MSGID's hash back as a number; fails the test for any other form.
uint64_t msgid_hash(const std::string& msgid) {
  const std::string lead = "2:250/10@";
  EXPECT_EQ(msgid.size(), lead.size() + 17) << msgid;
  EXPECT_EQ(msgid.compare(0, lead.size(), lead), 0) << msgid;
  EXPECT_EQ(msgid[lead.size() + 8], ' ') << msgid;
  std::string digits = msgid.substr(lead.size(), 8) + msgid.substr(lead.size() + 9);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << msgid;
  return std::stoull(digits, nullptr, 16);
}

// Pairs of equal values in a sorted list.
uint64_t equal_pairs(const std::vector<uint32_t>& sorted) {
  uint64_t pairs = 0;
  for (size_t i = 0, run = 1; i + 1 < sorted.size(); ++i) {
    run = sorted[i] == sorted[i + 1] ? run + 1 : 1;
    pairs += run - 1;
  }
  return pairs;
}

std::vector<uint32_t> sorted_halves(const std::vector<uint64_t>& hashes, int shift) {
  std::vector<uint32_t> halves;
  halves.reserve(hashes.size());
  for (uint64_t hash : hashes) halves.push_back(static_cast<uint32_t>(hash >> shift));
  std::sort(halves.begin(), halves.end());
  return halves;
}

// 4,000 articles a day for a year, more than a tosser's dupe base holds:
// no two get one MSGID. Each 32-bit half alone would repeat as often as
// chance has it (n(n-1)/2^33, about 248 pairs for 1.46 million), which
// shows that both halves carry their full 32 bits.
TEST(ImportedMessageMsgid, StaysUniqueOverAYearOfImports) {
  constexpr uint64_t kPerDay = 4000;
  constexpr uint64_t kDays = 365;
  const NETADDR gateway = parse_fido_address("2:250/10");
  std::vector<uint64_t> hashes;
  hashes.reserve(kPerDay * kDays);
  for (uint64_t day = 0; day < kDays; ++day)
    for (uint64_t i = 0; i < kPerDay; ++i) {
      std::string id = simulated_message_id(day * kPerDay + i, day);
      hashes.push_back(msgid_hash(imported_message_msgid(gateway, id)));
    }
  std::vector<uint64_t> sorted = hashes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
      << "two imported messages share a MSGID";

  double n = static_cast<double>(hashes.size());
  double expected = n * (n - 1) / 2 / 4294967296.0;
  uint64_t serial_pairs = equal_pairs(sorted_halves(hashes, 0));
  uint64_t high_pairs = equal_pairs(sorted_halves(hashes, 32));
  std::printf("%zu MSGIDs: none equal; equal pairs of the serial alone %llu, of the high half "
              "alone %llu, chance expects %.0f\n",
              hashes.size(), static_cast<unsigned long long>(serial_pairs),
              static_cast<unsigned long long>(high_pairs), expected);
  // Five standard deviations either way of what chance gives.
  for (uint64_t pairs : {serial_pairs, high_pairs}) {
    EXPECT_GT(static_cast<double>(pairs), expected - 5 * std::sqrt(expected));
    EXPECT_LT(static_cast<double>(pairs), expected + 5 * std::sqrt(expected));
  }
}

}  // namespace
