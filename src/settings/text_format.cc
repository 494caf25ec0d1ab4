/*
 * Formats in two passes: the first vsnprintf only measures the text, the second writes it into a
 * string of that size.
 */
#include "settings/text_format.h"

#include <cstdarg>
#include <cstdio>

std::string text_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The measuring pass uses up its argument list, so the writing pass needs a copy.
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text;
  if (length > 0) {
    // One byte more for the NUL that vsnprintf writes, dropped again below.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  return text;
}
