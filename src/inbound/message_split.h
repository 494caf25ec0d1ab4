// Long articles split into several messages, as the field's gateways split
// them for FidoNet software of old, which chokes on messages over about
// 16 KB. Part n gets the serial of part 1 plus n - 1 and the same REPLY,
// parts 2 and up have "nn: " before their subject, and each part's control
// information begins with an FSC-0047 SPLIT kludge, so that a reader can
// put the parts together. Every part ends with the message's tear and
// origin line.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area.h"

// Two digits number the parts.
inline constexpr size_t kMostSplitParts = 99;

// What the SPLIT kludge names: when the message was split, by which
// gateway (its address "zone:net/node[.point]"), and a number of the split.
struct SplitStamp {
  std::tm split_at;  // local time
  std::string gateway_address;
  uint32_t number;   // written as 5 decimal digits, modulo 100000
};

// "\x01SPLIT: 30 Mar 90 11:12:34 @494/4       00000 02/03 +++++++++++".
std::string split_kludge(const SplitStamp& stamp, size_t part, size_t parts);

// The parts of `whole` whose text, ending with `origin_pair`, holds more
// than `max_text` bytes; `whole` alone when it holds no more or max_text is
// 0. The text before the origin pair is cut at line ends (a longer line
// between two characters of `charset`) into pieces that leave room for the
// origin pair, larger when more than kMostSplitParts would be needed.
std::vector<NewMessage> message_split(NewMessage whole, std::string_view origin_pair,
                                      size_t max_text, const SplitStamp& stamp);
