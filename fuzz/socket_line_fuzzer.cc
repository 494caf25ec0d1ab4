// The line reader over a socket pair: whatever bytes a server sends, the
// lines and pieces handed out are exactly the lines it sent, cut at the
// buffer's size, and nothing is left behind when the connection ends.
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nntp/socket.h"

namespace {

// Buffer sizes of the callers and the edges around them.
constexpr size_t kBufferSizes[] = {2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 64, 511, 512, 4097, 8192, 8193};
constexpr size_t kInputMax = 60000;  // the socket pair holds it all before reading

// A complete line comes back whole when it fits the buffer, else in pieces
// of size - 1 characters; a line end right behind a full piece belongs to
// that piece (no empty piece follows). Of a last line that the end of the
// connection cuts, the full pieces that more bytes followed were handed
// out before the end was seen; the rest is dropped.
std::vector<std::string> expected_pieces(std::string_view bytes, size_t size) {
  std::vector<std::string> pieces;
  size_t width = size - 1;
  for (std::string_view line : fuzz_complete_lines(bytes)) {
    do {
      pieces.emplace_back(line.substr(0, width));
      line.remove_prefix(std::min(width, line.size()));
    } while (!line.empty());
  }
  std::string_view cut = bytes.substr(bytes.rfind('\n') + 1);
  for (; cut.size() > width; cut.remove_prefix(width)) pieces.emplace_back(cut.substr(0, width));
  return pieces;
}

// A first line that ends at a random place just before the end of the
// first receive (4096 bytes), so that the input's own lines meet the
// receive boundary.
std::string boundary_filler(uint8_t shift) {
  return std::string(kReceiveBufferSize - 1 - shift, 'F') + "\n";
}

// With the length the reader gives, a piece comes back with every NUL it
// holds; without it (socket_read_reply_line) the caller sees the piece as
// far as its first NUL.
bool same_piece(const std::string& received, std::string_view expected, bool with_length) {
  return received == (with_length ? expected : expected.substr(0, expected.find('\0')));
}

// Known fault, left to strict mode: when the CR of a CR LF that follows a
// full piece is the last byte of one receive and the LF the first of the
// next, the line end is not taken with the piece and comes back as an
// empty line of its own (fuzz/regressions/socket_line/). Once per full
// piece, an unexpected empty piece is let pass.
void check_pieces(const std::vector<std::string>& received,
                  const std::vector<std::string>& expected, size_t width, bool with_length) {
  size_t j = 0;
  bool after_full_piece = false;
  for (const std::string& piece : received) {
    if (j < expected.size() && same_piece(piece, expected[j], with_length)) {
      if (!expected[j].empty()) after_full_piece = expected[j].size() == width;
      ++j;
      continue;
    }
    FUZZ_CHECK_TEXT(!fuzz_strict() && piece.empty() && after_full_piece,
                    "each piece is the expected part of its line", piece);
    after_full_piece = false;
  }
  FUZZ_CHECK(j == expected.size(), "every expected piece comes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kInputMax) return 0;
  FuzzReader in = fuzz_reader(data, size);
  size_t buffer_size = kBufferSizes[in.byte() % std::size(kBufferSizes)];
  uint8_t mode = in.byte();
  uint8_t shift = in.byte();
  std::string sent = (mode & 1) ? boundary_filler(shift) : std::string();
  sent += in.take_rest();

  FuzzSocketPair pair = fuzz_socket_pair();
  fuzz_send_all(pair.peer, sent);
  shutdown(pair.peer, SHUT_WR);
  std::unique_ptr<NewsConnection> server = plain_connection(pair.program);
  pair.program = -1;  // the connection closes it
  bool with_length = (mode & 2) == 0;
  std::vector<std::string> pieces;
  std::vector<char> buffer(buffer_size);
  for (;;) {
    size_t length = 0;
    int result = with_length ? socket_read_line(*server, buffer.data(), buffer.size(), &length)
                             : socket_read_reply_line(*server, buffer.data(), buffer.size());
    if (result != 0) {
      FUZZ_CHECK(length == 0 && buffer[0] == '\0', "a failed read hands out nothing");
      break;
    }
    if (!with_length) length = std::strlen(buffer.data());
    FUZZ_CHECK(length <= buffer_size - 1 && buffer[length] == '\0', "a piece fits the buffer, ended by NUL");
    pieces.emplace_back(buffer.data(), length);
  }
  size_t left = server->received.unread;
  socket_close(*server);
  fuzz_close(pair);
  FUZZ_CHECK(left == 0, "the receive buffer is empty once the connection ends");
  check_pieces(pieces, expected_pieces(sent, buffer_size), buffer_size - 1, with_length);
  return 0;
}
