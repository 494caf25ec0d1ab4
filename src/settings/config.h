// kelvo.cfg: key and value lines, kept in file order for the whole run.
// Group names are keys too; their values are area paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ConfigEntry {
  std::string key;                   // folded to lower case, never empty
  std::optional<std::string> value;  // none when the line holds a key only
};

using ConfigList = std::vector<ConfigEntry>;

// Each read of the file takes at most this many characters; the rest of a
// longer line is read as a line of its own.
inline constexpr size_t kConfigPieceLength = 254;

// Splits the file's bytes into entries by the line rules of kelvo.cfg.
ConfigList config_parse(std::string_view bytes);

// The entries of the file `file_name`: the run's configuration list. Ends
// the program with status 1 when it cannot be opened or memory runs out
// while reading.
ConfigList read_config(const char* file_name);

// The value of the first entry whose key equals `key` exactly; nullptr when
// there is none or that first entry has no value. The text belongs to the
// list.
const char* config_lookup(const ConfigList& config, std::string_view key);
