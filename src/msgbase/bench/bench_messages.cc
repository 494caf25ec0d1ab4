#include "msgbase/bench/bench_messages.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// The number also rises with each line: message 1 has 21 lines, numbered 1 to 21, and 1550 bytes
// in all.
std::string bench_message_text(uint32_t number) {
  std::string text = "From: bench" + std::to_string(number) + "@example.org\r\r";
  static const char kWords[] = "the quick brown fox jumps over the lazy dog and keeps running ";
  while (text.size() < 1450) {
    std::string line = std::to_string(number) + " ";
    while (line.size() < 70) line += kWords;
    line.resize(70);
    text += line + "\r";
    ++number;
  }
  return text + "---\r * Origin: Benchmark (Usenet)";
}

std::string bench_message_control_lines(uint32_t number) {
  return "\x01RFC-Path: relay!not-for-mail\x01RFC-Message-ID: <bench" + std::to_string(number) +
         "@example.org>\x01RFC-Date: Mon, 21 Dec 1998 10:11:12 GMT";
}

std::string bench_fresh_directory(const std::string& parent, const char* program) {
  std::string pattern = parent + "/kelvo-bench-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::fprintf(stderr, "%s: cannot create a directory under %s\n", program, parent.c_str());
    std::exit(1);
  }
  return buffer.data();
}

NewMessage bench_new_message(uint32_t number, uint32_t attr, DateStamp written) {
  NewMessage message;
  message.attr = attr;
  message.date_written = written;
  message.origin = kGatewayAddress;
  message.from = "Bench Writer";
  message.to = "All";
  message.subject = "Benchmark message " + std::to_string(number);
  message.extra_control = bench_message_control_lines(number);
  message.text = bench_message_text(number);
  return message;
}
