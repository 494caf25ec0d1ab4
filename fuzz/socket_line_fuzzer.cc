// The line reader over a socket pair: whatever bytes a server sends, the
// pieces handed out put together are exactly the lines it sent, each piece
// says where in its line it stands, and nothing is left behind when the
// connection ends. Reply reads give the start of each line and drop the
// rest.
//
// Input: a buffer size byte, a mode byte (bit 0: a first line that ends
// just before a receive boundary; bit 1: acknowledge with the next
// command; bit 2: read replies), a shift byte, then the server's bytes.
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

// A first line that ends at a random place just before the end of the
// first receive (kReceiveBufferSize bytes), so that the input's own lines meet the
// receive boundary.
std::string boundary_filler(uint8_t shift) {
  return std::string(kReceiveBufferSize - 1 - shift, 'F') + "\n";
}

struct Piece {
  std::string text;
  LineRead read;
};

// The bytes of a last line that the end of the connection cuts: only the
// full pieces that more bytes followed were handed out before the end was
// seen (bytes that just fit wait for more); the rest is dropped.
std::string_view handed_out_of_cut(std::string_view sent, size_t width) {
  std::string_view cut = sent.substr(sent.rfind('\n') + 1);
  size_t pieces = cut.empty() ? 0 : (cut.size() - 1) / width;
  return cut.substr(0, pieces * width);
}

void check_lines(const std::vector<Piece>& pieces, std::string_view sent, size_t width) {
  std::vector<std::string_view> lines = fuzz_complete_lines(sent);
  size_t line = 0;
  bool within_line = false;
  std::string gathered;
  for (const Piece& piece : pieces) {
    FUZZ_CHECK(piece.read.begins_line == !within_line, "a piece begins a line just after a line ended");
    FUZZ_CHECK_TEXT(piece.read.ends_line || piece.text.size() == width,
                    "only a line's last piece is shorter than the buffer allows", piece.text);
    if (piece.read.begins_line) gathered.clear();
    gathered += piece.text;
    within_line = !piece.read.ends_line;
    if (within_line) continue;
    FUZZ_CHECK(line < lines.size(), "no more lines than the server sent");
    FUZZ_CHECK_TEXT(gathered == lines[line], "the pieces of a line are the line sent, without its line end",
                    gathered);
    ++line;
  }
  FUZZ_CHECK(line == lines.size(), "every line sent comes");
  if (!within_line) gathered.clear();
  FUZZ_CHECK_TEXT(gathered == handed_out_of_cut(sent, width), "of a cut last line, only its full pieces come",
                  gathered);
}

// A reply read gives the line's first width characters (as far as the
// caller sees them, to a NUL) and drops the rest of it.
void check_replies(const std::vector<std::string>& replies, std::string_view sent, size_t width) {
  std::vector<std::string_view> lines = fuzz_complete_lines(sent);
  FUZZ_CHECK(replies.size() == lines.size(), "one reply for every line sent");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view start = lines[i].substr(0, width);
    FUZZ_CHECK_TEXT(replies[i] == start.substr(0, start.find('\0')), "a reply is its line's start", replies[i]);
  }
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
  Acknowledge acknowledge = (mode & 2) ? Acknowledge::kWithNextCommand : Acknowledge::kAtOnce;
  bool replies = (mode & 4) != 0;

  FuzzSocketPair pair = fuzz_socket_pair();
  fuzz_send_all(pair.peer, sent);
  shutdown(pair.peer, SHUT_WR);
  std::unique_ptr<NewsConnection> server = plain_connection(pair.program);
  pair.program = -1;  // the connection closes it
  std::vector<Piece> pieces;
  std::vector<std::string> reply_lines;
  std::vector<char> buffer(buffer_size);
  for (;;) {
    if (replies) {
      if (socket_read_reply(*server, buffer.data(), buffer.size(), acknowledge) != 0) break;
      reply_lines.emplace_back(buffer.data());
      continue;
    }
    LineRead read = socket_read_line(*server, buffer.data(), buffer.size(), acknowledge);
    if (!read.received) {
      FUZZ_CHECK(read.length == 0 && buffer[0] == '\0', "a failed read hands out nothing");
      break;
    }
    FUZZ_CHECK(read.length <= buffer_size - 1 && buffer[read.length] == '\0',
               "a piece fits the buffer, ended by NUL");
    pieces.push_back(Piece{std::string(buffer.data(), read.length), read});
  }
  size_t left = server->received.unread;
  socket_close(*server);
  fuzz_close(pair);
  FUZZ_CHECK(left == 0, "the receive buffer is empty once the connection ends");
  if (replies) {
    check_replies(reply_lines, sent, buffer_size - 1);
  } else {
    check_lines(pieces, sent, buffer_size - 1);
  }
  return 0;
}
