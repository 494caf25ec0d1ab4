// The cross-post cap (maxcrosspost): an article sent to more groups than
// the cap is spam far more often than it is news for an echo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The groups a Newsgroups value names: the names between its commas, with
// blanks (and folding) around them passed over, and empty ones not counted.
size_t crosspost_count(std::string_view newsgroups);

// True when the cap is set and the article names more groups than it.
bool crosspost_exceeds(int32_t cap, size_t groups);

// How the log names the rule that stopped an article: "maxcrosspost 5: 9 groups".
std::string crosspost_rule_text(int32_t cap, size_t groups);
