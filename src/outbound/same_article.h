// Whether the article a server holds under a Message-ID is the one Kelvo
// would post under it. Anyone who reads an echo can post an article under
// the Message-ID Kelvo will derive for a FidoNet message; the server then
// refuses Kelvo's as a duplicate. Only an article with the same subject
// and text is this message: Kelvo's own earlier post (a run that died
// before marking it sent), or a copy another gateway made of the same
// FidoNet message, which may wrap and encode it otherwise.
#pragma once

#include <string_view>

// `composed` and `served`: whole articles, lines ended by LF (CR LF is
// read too). The same when their Subjects, RFC 2047 words decoded, and
// their bodies, up to the tear line, agree word for word, white space of
// any kind and amount being one separator.
bool same_article(std::string_view composed, std::string_view served);
