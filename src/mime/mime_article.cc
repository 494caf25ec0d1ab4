/*
 * Joins three fixed header lines, of which only the transfer encoding varies.
 */
#include "mime/mime_article.h"

std::string mime_article_headers(bool all_ascii) {
  return std::string("MIME-Version: 1.0\n") + "Content-Type: text/plain; charset=UTF-8\n" +
         "Content-Transfer-Encoding: " + (all_ascii ? "7bit" : "8bit") + "\n";
}
