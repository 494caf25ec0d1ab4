// The newsrc file: one line per group, "name: 1-523,525,530-540", with ':'
// for a subscribed group and '!' for an unsubscribed one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "newsrc/read_set.h"
#include "settings/run_options.h"

// One line of the file. Most are groups; a line Kelvo does not read as a
// group (a comment, a blank line, a line pasted from newsrc.all, a name
// that does not begin with a letter) keeps its bytes, without the line
// end, in `kept_line`, and is written back as it stood, in its place.
// Such an entry has no name and is never subscribed.
struct NewsrcGroup {
  std::string name;
  ReadSet read_ranges;
  bool subscribed = false;
  std::optional<std::string> kept_line;
};

using SubscriptionList = std::vector<NewsrcGroup>;

// The new newsrc is written under this name in home, then renamed into
// place; it is the longest name Kelvo makes there. The run lock keeps
// writers of one home apart, so one name does, and a kill leaves no more
// than this one file behind.
inline constexpr const char* kNewsrcTemporaryName = "newsrc.new";

// Reader limits: longer names and numbers make their line malformed.
inline constexpr size_t kNewsrcNameMax = 4095;
inline constexpr size_t kNewsrcNumberDigitsMax = 255;

// Reads the lines of a newsrc file's bytes: a group entry for every line of
// the form "name: set" or "name! set" whose name begins with an ASCII
// letter, a kept line for every other. The items of a read set may come in
// any order and overlap; the set is made ascending and disjoint.
SubscriptionList newsrc_parse(std::string_view bytes);

// The file's bytes for a list: each group as "name: set" (or "name! set"),
// each kept line as it stood. Groups whose name does not begin with an
// ASCII letter are left out.
std::string newsrc_format(const SubscriptionList& groups);

// True when at least one entry is a group.
bool newsrc_has_groups(const SubscriptionList& groups);

// Where the file is: newsrc.old and the temporary file go beside it in
// home. The program name leads the messages on standard error.
struct NewsrcLocation {
  std::string home;
  std::string path;
  std::string program_name;
};

NewsrcLocation newsrc_location(const RunOptions& options);

// Reads the file. None when it cannot be opened ("can't open" on standard
// error); a file without groups gives a list without groups.
std::optional<SubscriptionList> newsrc_read(const NewsrcLocation& newsrc);

// How a write treats newsrc.old and the disk.
struct NewsrcWriteMode {
  bool keep_backup = true;  // newsrc.old gets the file as it stood before
  bool synced = true;       // on disk before the call returns
};

// A write while a group is being imported: newsrc.old keeps the state from
// before the group, and the page cache is enough, since what a killed
// program wrote survives it there.
inline constexpr NewsrcWriteMode kNewsrcCheckpoint{false, false};

// Replaces the file with the list. The new file is complete before it takes
// the name, so a crash leaves either the old or the new contents. 1 when
// written, 0 when it could not be (the old file stays, "can't write" on
// standard error, errno tells why).
int newsrc_write(const NewsrcLocation& newsrc, const SubscriptionList& groups,
                 NewsrcWriteMode mode = {});

// Writes the list beside newsrc and removes it again, leaving newsrc as it
// is: whether newsrc could be written now. 1 when it could, 0 with "can't
// write" on standard error (errno tells why) when it could not.
int newsrc_probe(const NewsrcLocation& newsrc, const SubscriptionList& groups);
