#include "msgbase/area_charset.h"

#include <cstdio>

#include "mime/charset.h"

std::string area_charset(const ConfigList& config, std::string_view group) {
  std::string charset = config_area_charset(config, group);
  if (charset_known(charset)) return charset;
  std::fprintf(stderr, "Unknown charset %s for %.*s; its messages are read and written as %s\n",
               charset.c_str(), static_cast<int>(group.size()), group.data(), kDefaultAreaCharset);
  return kDefaultAreaCharset;
}
