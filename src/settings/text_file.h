// Whole reads of the small text files Kelvo keeps (kelvo.cfg, newsrc).
#pragma once

#include <optional>
#include <string>

// The file's bytes, or none when it cannot be opened (errno tells why).
std::optional<std::string> text_file_read(const std::string& path);
