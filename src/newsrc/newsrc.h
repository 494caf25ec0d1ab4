// The newsrc file: one line per group, "name: 1-523,525,530-540", with ':'
// for a subscribed group and '!' for an unsubscribed one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "newsrc/read_set.h"
#include "settings/run_options.h"

struct NewsrcGroup {
  std::string name;
  ReadSet read_ranges;
  bool subscribed = false;
};

using SubscriptionList = std::vector<NewsrcGroup>;

// The new newsrc is written under this name (mkstemp pattern) in home, then
// renamed into place; it is the longest name Kelvo makes there.
inline constexpr const char* kNewsrcTemporaryPattern = "newsrc.XXXXXX";

// Reader limits: longer names and numbers make their line malformed.
inline constexpr size_t kNewsrcNameMax = 4095;
inline constexpr size_t kNewsrcNumberDigitsMax = 255;

// Reads the entries of a newsrc file's bytes. Malformed lines are passed
// over; every well-formed line gives its entry.
SubscriptionList newsrc_parse(std::string_view bytes);

// The file's bytes for a list; entries whose name does not begin with an
// ASCII letter are left out.
std::string newsrc_format(const SubscriptionList& groups);

// Where the file is: newsrc.old and the temporary file go beside it in
// home. The program name leads the messages on standard error.
struct NewsrcLocation {
  std::string home;
  std::string path;
  std::string program_name;
};

NewsrcLocation newsrc_location(const RunOptions& options);

// Reads the file. Empty when it cannot be opened ("can't open" on standard
// error) or holds no entry.
SubscriptionList newsrc_read(const NewsrcLocation& newsrc);

// Replaces the file with the list, keeping the previous file as newsrc.old.
// The new file is complete before it takes the name, so a crash leaves
// either the old or the new contents. 1 when written, 0 when it could not
// be (the old file stays, "can't write" on standard error).
int newsrc_write(const NewsrcLocation& newsrc, const SubscriptionList& groups);
