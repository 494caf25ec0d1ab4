/*
 * Reads a file into a string in chunks of up to 4096 bytes; an empty file gives an empty string,
 * not nullopt.
 */
#include "settings/text_file.h"

#include <cstdio>

std::optional<std::string> text_file_read(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}
