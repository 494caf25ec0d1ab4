#include "settings/text_file.h"

#include <cstdio>
#include <memory>

std::optional<std::string> text_file_read(const std::string& path) {
  // Closed also when a growing text finds no memory.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, n);
  return bytes;
}
