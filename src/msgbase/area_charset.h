// The character set an area's messages are written in, as both jobs see it.
#pragma once

#include <string>
#include <string_view>

#include "settings/config.h"

// What kelvo.cfg names for `group`'s area (config_area_charset) when iconv
// knows that set. A set it does not know is reported on standard error and
// replaced by LATIN-1, in which every byte is a character: read or written
// as anything else, the text could turn into question marks.
std::string area_charset(const ConfigList& config, std::string_view group);
