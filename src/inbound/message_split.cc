#include "inbound/message_split.h"

#include <algorithm>
#include <cstdio>

#include "identity/gateway_id.h"
#include "mime/charset.h"
#include "msgbase/fido_address.h"

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The pieces of `body`, each at most `most` bytes: up to the last line end
// within it, else cut between two characters.
std::vector<std::string_view> pieces_of(std::string_view body, size_t most, std::string_view charset) {
  std::vector<std::string_view> pieces;
  while (!body.empty()) {
    size_t take = body.size();
    if (take > most) {
      size_t line_end = body.substr(0, most).rfind('\r');
      take = line_end != std::string_view::npos ? line_end + 1
                                                 : std::max<size_t>(1, charset_cut(body, most, charset).size());
    }
    pieces.push_back(body.substr(0, take));
    body.remove_prefix(take);
  }
  return pieces;
}

}  // namespace

std::string split_kludge(const SplitStamp& stamp, size_t part, size_t parts) {
  NETADDR gateway = parse_fido_address(stamp.gateway_address);
  char node[32];
  std::snprintf(node, sizeof node, "@%u/%u", gateway.net, gateway.node);
  const std::tm& t = stamp.split_at;
  char kludge[96];
  std::snprintf(kludge, sizeof kludge, "\x01SPLIT: %02d %s %02d %02d:%02d:%02d %-12s %05u %02zu/%02zu +++++++++++",
                t.tm_mday, kMonthNames[(t.tm_mon % 12 + 12) % 12], (t.tm_year % 100 + 100) % 100,
                t.tm_hour, t.tm_min, t.tm_sec, node, stamp.number % 100000, part, parts);
  return kludge;
}

std::vector<NewMessage> message_split(NewMessage whole, std::string_view origin_pair,
                                      size_t max_text, const SplitStamp& stamp) {
  if (max_text == 0 || whole.text.size() <= max_text) return {std::move(whole)};
  std::string_view text = whole.text;
  if (!text.ends_with(origin_pair)) origin_pair = {};
  std::string_view body = text.substr(0, text.size() - origin_pair.size());
  size_t most = max_text > origin_pair.size() ? max_text - origin_pair.size() : 1;
  most = std::max(most, (body.size() + kMostSplitParts - 1) / kMostSplitParts);
  std::vector<std::string_view> pieces = pieces_of(body, most, whole.charset);
  while (pieces.size() > kMostSplitParts) pieces = pieces_of(body, most += most / 8 + 1, whole.charset);
  std::vector<NewMessage> parts;
  for (size_t i = 0; i < pieces.size(); ++i) {
    NewMessage part = whole;
    part.text = std::string(pieces[i]) + std::string(origin_pair);
    part.extra_control = split_kludge(stamp, i + 1, pieces.size()) + whole.extra_control;
    if (i > 0) {
      char number[8];
      std::snprintf(number, sizeof number, "%02zu: ", i + 1);
      part.subject = number + whole.subject;
      part.msgid = msgid_serial_added(whole.msgid, static_cast<uint32_t>(i)).value_or("");
    }
    parts.push_back(std::move(part));
  }
  return parts;
}
