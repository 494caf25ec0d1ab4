// An article's Message-ID as the message made of it keeps it. Whether an
// article is in its area already is asked of the whole area, through its
// index (thread_links_holds_message_id), before each store: an article
// that a killed or failed run stored, whose number newsrc had not recorded
// yet, one cross-posted to another group of the same area, one a restored
// newsrc or a renumbered server offers again, is not stored a second time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of the message's "RFC-Message-ID:" kludge (the name in any
// case), or of several joined by blanks where a long one was split; none
// when it has none. `control` is a message's control information, or the
// RFC- kludges of one being built.
std::optional<std::string> stored_message_id(std::string_view control);
