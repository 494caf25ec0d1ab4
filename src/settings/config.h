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

// Each read of the file takes at most this many characters; the rest of a
// longer line is read as a line of its own.
inline constexpr size_t kConfigPieceLength = 254;

// Splits the file's bytes into entries by the line rules of kelvo.cfg.
std::vector<ConfigEntry> config_parse(std::string_view bytes);

// Reads `file_name` into the run's configuration list. Ends the program with
// status 1 when it cannot be opened or memory runs out while reading.
void read_config(const char* file_name);

// The value of the first entry whose key equals `key` exactly; nullptr when
// there is none or that first entry has no value. The text belongs to the
// configuration list and lives until the program ends.
const char* config_lookup(std::string_view key);

// Replaces the run's configuration list (tests build one without a file).
void config_set_entries(std::vector<ConfigEntry> entries);
