/*
 * Checks a group's configured charset and keeps its spelling when it is known; otherwise it
 * reports the name and carries on with the default.
 */
#include "msgbase/area_charset.h"

#include "mime/charset.h"
#include "settings/report.h"

std::string area_charset(const ConfigList& config, std::string_view group) {
  std::string charset = config_area_charset(config, group);
  if (charset_known(charset)) return charset;
  report_error("Unknown charset " + charset + " for " + std::string(group) +
               "; its messages are read and written as " + kDefaultAreaCharset);
  return kDefaultAreaCharset;
}
