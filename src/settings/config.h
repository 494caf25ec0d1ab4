// kelvo.cfg: key and value lines, kept in file order for the whole run.
// Group names are keys too; their values are area paths. After the path a
// group's line may name the character set of its area and, as a word
// "tag=ECHOTAG", the area's echo tag, in either order:
//
//   comp.lang.c  $/var/fido/clang  CP866  tag=C_ECHO
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/setting_result.h"

struct ConfigEntry {
  std::string key;                   // folded to lower case, never empty
  std::optional<std::string> value;  // none when the line holds a key only
  // The first word after the value that is no echo tag, "" when there is
  // none; a word that begins with ';' or '#' is a comment, not a field.
  std::string third_field{};
  // What follows "tag=" (in any case) in one of the two words after the
  // value, "" when neither is one.
  std::string echo_tag{};
};

using ConfigList = std::vector<ConfigEntry>;

// The character set of an area whose group's line and the "charset" key
// name none.
inline constexpr const char* kDefaultAreaCharset = "LATIN-1";

// Each read of the file takes at most this many characters; the rest of a
// longer line is read as a line of its own.
inline constexpr size_t kConfigPieceLength = 254;

// Splits the file's bytes into entries by the line rules of kelvo.cfg.
ConfigList config_parse(std::string_view bytes);

// The entries of the file `file_name`: the run's configuration list.
// Refused when it cannot be opened or memory runs out while reading.
SettingResult<ConfigList> read_config(const char* file_name);

// The value of the first entry whose key equals `key` exactly; nullptr when
// there is none or that first entry has no value. The text belongs to the
// list.
const char* config_lookup(const ConfigList& config, std::string_view key);

// The character set the messages of `group`'s area are written in: the
// third field of the group's line, else the value of "charset", else
// LATIN-1. The name is given as written; whether iconv knows it is for the
// caller to find out.
std::string config_area_charset(const ConfigList& config, std::string_view group);

// The echo tag of `group`'s area: the one its line names, else the
// group's name in upper case.
std::string config_echo_tag(const ConfigList& config, std::string_view group);
