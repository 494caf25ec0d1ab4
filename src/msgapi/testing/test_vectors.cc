/*
 * Supplies one example message in two forms: as API values and as the exact bytes of the files
 * that hold it. The files are kept as hex dumps, which from_hex_dump turns into strings. Because
 * the two forms describe the same message, a change to a field, the control information or the
 * text has to be made in the dumps as well, lengths included.
 */
#include "msgapi/testing/test_vectors.h"

#include <cctype>
#include <cstring>
#include <sstream>

namespace test_vectors {

XMSG example_header() {
  // Zeroing first leaves every byte behind the copied strings zero, so whole fields can be
  // compared with the dumps.
  XMSG x = {};
  x.attr = 0x0108;
  std::strcpy(x.from, "jdoe (John Doe)");
  std::strcpy(x.to, "All");
  std::strcpy(x.subj, "Hello");
  x.orig = NETADDR{2, 250, 10, 0};
  x.date_written = DateStamp{0x2595, 0x5166};
  x.date_arrived = DateStamp{0x5822, 0x1883};
  std::strcpy(x.ftsc_date, "21 Dec 98  10:11:12");
  return x;
}

std::string example_ctrl() {
  // The literal is split before CHARSET because C is a hex digit: "\x01CHARSET" would be read as
  // the byte 0x1C followed by "HARSET". MSGID and PID start with letters that are not hex digits
  // and need no split.
  return std::string("\x01MSGID: 2:250/10 00eba820\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2") +
         '\0';
}

std::string example_text() {
  return std::string("Hello\r---\r * Origin: Example Org (Usenet)") + '\0';
}

std::string from_hex_dump(const char* dump) {
  std::string bytes;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream tokens(line);
    std::string token;
    tokens >> token;  // the offset
    // The limit of 16 keeps a text column out of the result, and a shorter last line ends when no
    // token is left. The first token that is not two hex digits also ends its line.
    for (int count = 0; count < 16 && tokens >> token; ++count) {
      if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
          !std::isxdigit(static_cast<unsigned char>(token[1])))
        break;
      bytes.push_back(static_cast<char>(std::stoi(token, nullptr, 16)));
    }
  }
  // Offsets are dropped without being used for placement, so a dump that skips rows comes out
  // shorter than the range it covers.
  return bytes;
}

std::string squish_one_message_sqd() {
  // The dumps leave out the header's all-zero rows. A zero-filled block of 256 bytes stands for
  // them, and the two pieces are laid over it.
  std::string header(256, '\0');
  std::string head = from_hex_dump(R"(0000  00 01 00 00 01 00 00 00  01 00 00 00 00 00 00 00
0010  00 00 00 00 02 00 00 00  00 00 00 00 00 00 00 00)");
  std::string frames = from_hex_dump(R"(0060  00 00 00 00 00 00 00 00  00 01 00 00 00 01 00 00
0070  00 00 00 00 00 00 00 00  71 02 00 00 00 00 00 00
0080  00 00 1C 00 00 00 00 00  00 00 00 00 00 00 00 00)");
  header.replace(0, head.size(), head);
  // 48 bytes replace 48 bytes at 0x60, so the header keeps its length and the frame still begins
  // at 256.
  header.replace(0x60, frames.size(), frames);
  std::string frame = from_hex_dump(R"(0100  53 44 AE AF 00 00 00 00  00 00 00 00 55 01 00 00
0110  55 01 00 00 3D 00 00 00  00 00 00 00 08 01 02 00
0120  6A 64 6F 65 20 28 4A 6F  68 6E 20 44 6F 65 29 00
0130  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0140  00 00 00 00 41 6C 6C 00  00 00 00 00 00 00 00 00
0150  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0160  00 00 00 00 00 00 00 00  48 65 6C 6C 6F 00 00 00
0170  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0180  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0190  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
01A0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
01B0  02 00 FA 00 0A 00 00 00  00 00 00 00 00 00 00 00
01C0  95 25 66 51 22 58 83 18  00 00 00 00 00 00 00 00
01D0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
01E0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
01F0  00 00 01 00 00 00 32 31  20 44 65 63 20 39 38 20
0200  20 31 30 3A 31 31 3A 31  32 00 01 4D 53 47 49 44
0210  3A 20 32 3A 32 35 30 2F  31 30 20 30 30 65 62 61
0220  38 32 30 01 50 49 44 3A  20 4B 65 6C 76 6F 20 30
0230  2E 33 34 01 43 48 41 52  53 45 54 3A 20 4C 41 54
0240  49 4E 2D 31 20 32 00 48  65 6C 6C 6F 0D 2D 2D 2D
0250  0D 20 2A 20 4F 72 69 67  69 6E 3A 20 45 78 61 6D
0260  70 6C 65 20 4F 72 67 20  28 55 73 65 6E 65 74 29
0270  00)");
  // 256 header bytes and 369 frame bytes give 625. The frame part is its 28-byte header, 61 bytes
  // of control information, 42 of text, and the message header between them.
  return header + frame;
}

std::string squish_one_message_sqi() {
  return from_hex_dump("0000  00 01 00 00 01 00 00 00  2C 68 00 00");
}

std::string msg_one_message_file() {
  // Eighteen full rows and a last one of 7 bytes make 18 * 16 + 7 = 295 bytes.
  return from_hex_dump(R"(0000  6A 64 6F 65 20 28 4A 6F  68 6E 20 44 6F 65 29 00
0010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0020  00 00 00 00 41 6C 6C 00  00 00 00 00 00 00 00 00
0030  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0040  00 00 00 00 00 00 00 00  48 65 6C 6C 6F 00 00 00
0050  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0060  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0070  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0080  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
0090  32 31 20 44 65 63 20 39  38 20 20 31 30 3A 31 31
00A0  3A 31 32 00 00 00 00 00  0A 00 00 00 FA 00 00 00
00B0  95 25 66 51 22 58 83 18  00 00 08 01 00 00 01 4D
00C0  53 47 49 44 3A 20 32 3A  32 35 30 2F 31 30 20 30
00D0  30 65 62 61 38 32 30 0D  01 50 49 44 3A 20 4B 65
00E0  6C 76 6F 20 30 2E 33 34  0D 01 43 48 41 52 53 45
00F0  54 3A 20 4C 41 54 49 4E  2D 31 20 32 0D 48 65 6C
0100  6C 6F 0D 2D 2D 2D 0D 20  2A 20 4F 72 69 67 69 6E
0110  3A 20 45 78 61 6D 70 6C  65 20 4F 72 67 20 28 55
0120  73 65 6E 65 74 29 00)");
}

}  // namespace test_vectors
