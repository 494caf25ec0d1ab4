// Files sent inside the text of an article, uuencoded ("begin 644 x.zip"
// ... "end") or in yEnc ("=ybegin ... name=x.zip" ... "=yend"): in a text
// echo they are noise that tossers carry to every link. Each is replaced
// by one line naming it, in the form of the line that names the MIME parts
// left out (mime_entity.h).
//
// A uuencoded block is its begin line (the word "begin", a blank, three or
// four octal digits, a blank, the name), then the lines that are
// uuencoded data by their length byte and their alphabet, then its "end"
// line when there is one. A begin line that no data line or "end" follows
// is text. A yEnc block runs from its =ybegin line to its =yend line, or
// to the end of the text when that never comes: its data is any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class BinaryKind { kUuencoded, kYenc };

struct BinaryBlock {
  BinaryKind kind = BinaryKind::kUuencoded;
  std::string name;  // as the left-out line shows it; "" when it has none
  size_t lines = 0;  // begin and end lines included
};

struct BinaryStrip {
  std::string text;  // with each block as one line naming it
  std::vector<BinaryBlock> blocks;
  // There were blocks, and nothing but blank lines around them: the
  // article was only files.
  bool only_blocks = false;
};

// `text` is UTF-8 with LF line ends, every line ended (mime_entity_text's
// form), and so is what comes back. Linear in the text.
BinaryStrip binary_blocks_strip(std::string_view text);

// How the log names the rule that kept out an article of files alone:
// "binary: 2 uuencoded files", "binary: 1 uuencoded file, 1 yEnc file".
std::string binary_rule_text(const std::vector<BinaryBlock>& blocks);

// [Kelvo: left out a uuencoded file "x.zip", 812 lines]
// [Kelvo: left out a yEnc file "x.zip", 1 line]
std::string binary_block_line(const BinaryBlock& block);
