// The article a news server holds under a Message-ID, as the outbound job
// reads it back beside the one it composed, to tell its own earlier post or
// another gateway's copy from a forgery.
//
// Input: the composed article up to the first NUL byte, then the served one.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "outbound/same_article.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view composed = input.substr(0, nul);
  std::string_view served = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  bool same = same_article(composed, served);
  FUZZ_CHECK(same == same_article(served, composed), "the same either way round");
  FUZZ_CHECK(same_article(composed, composed), "an article is itself");
  std::string crlf;
  for (char c : served) {
    if (c == '\n' && !crlf.ends_with('\r')) crlf += '\r';
    crlf += c;
  }
  FUZZ_CHECK(same == same_article(composed, crlf), "CR LF line ends read as LF");
  return 0;
}
