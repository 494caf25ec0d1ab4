// Kludge lines of a message's control information, as the message-base
// library hands it out: "\x01NAME: value" entries one after another, with
// or without CRs between them, with or without a final zero byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of the first kludge named `name` (the name as FTS-0009 and
// FTS-4000 write it, capitals and all, without its colon): what follows the
// colon up to the next ^A, CR, LF or zero byte, with the blanks and tabs
// around it removed. None when the control information holds no such
// kludge, or only an empty one.
std::optional<std::string_view> kludge_find(std::string_view control, std::string_view name);

// The values of every kludge named `name` (ASCII case ignored, as news
// header names are), in their order, joined by one blank: the form of a
// news header line that the import split into several RFC- kludges at its
// blanks. Each value is read as kludge_find reads one; the control
// information ends at its first zero byte. None when it holds no such
// kludge with a value.
std::optional<std::string> kludge_join(std::string_view control, std::string_view name);
