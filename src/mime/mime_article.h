// The MIME header lines of an outgoing article, whose body always goes out
// as UTF-8 text (charset_to_utf8 makes it so).
#pragma once

#include <string>

// "MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8" and
// "Content-Transfer-Encoding: 7bit" (all ASCII) or "8bit", each ended by
// LF, as the article is built in memory.
std::string mime_article_headers(bool all_ascii);
