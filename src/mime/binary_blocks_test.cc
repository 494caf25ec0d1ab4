#include "mime/binary_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mime/mime_entity.h"
#include "support/binary_text.h"

namespace {

using testing_support::binary_bytes;
using testing_support::uuencoded_file;
using testing_support::yenc_file;

size_t line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(BinaryBlocks, EachBlockBecomesOneLineNamingIt) {
  const std::string uu = uuencoded_file("x.zip", binary_bytes(1000));
  const std::string y = yenc_file("photo \"one\".jpg", binary_bytes(3000));
  struct Case {
    std::string text;
    std::string stripped;
    bool only_blocks;
  };
  const Case cases[] = {
      {"Here it is:\n\n" + uu + "\nEnjoy.\n",
       "Here it is:\n\n[Kelvo: left out a uuencoded file \"x.zip\", " +
           std::to_string(line_count(uu)) + " lines]\n\nEnjoy.\n",
       false},
      {uu, "[Kelvo: left out a uuencoded file \"x.zip\", " + std::to_string(line_count(uu)) + " lines]\n",
       true},
      {"\n" + y + "\n\n",
       "\n[Kelvo: left out a yEnc file \"photo 'one'.jpg\", " + std::to_string(line_count(y)) +
           " lines]\n\n\n",
       true},
      {"a\n" + uu + "b\n" + y + "c\n",
       "a\n[Kelvo: left out a uuencoded file \"x.zip\", " + std::to_string(line_count(uu)) +
           " lines]\nb\n[Kelvo: left out a yEnc file \"photo 'one'.jpg\", " +
           std::to_string(line_count(y)) + " lines]\nc\n",
       false},
      {uu + uu, "[Kelvo: left out a uuencoded file \"x.zip\", " + std::to_string(line_count(uu)) +
                    " lines]\n[Kelvo: left out a uuencoded file \"x.zip\", " +
                    std::to_string(line_count(uu)) + " lines]\n",
       true},
  };
  for (const Case& c : cases) {
    BinaryStrip strip = binary_blocks_strip(c.text);
    EXPECT_EQ(strip.text, c.stripped) << c.text.substr(0, 40);
    EXPECT_EQ(strip.only_blocks, c.only_blocks) << c.text.substr(0, 40);
  }
}

TEST(BinaryBlocks, WhatOnlyLooksLikeABlockStaysText) {
  const std::string texts[] = {
      "",
      "Just text.\n",
      "begin 644 x.zip\nbut then we talked about it.\nend\n",  // no data after the begin line
      "begin 644 x.zip\n",                                   // nothing after it at all
      "begin 64 x\nM86)C\nend\n",                            // two digits are no mode
      "begin 644\n`\nend\n",                                 // no name
      "Let us begin 644 x.zip\n`\nend\n",                    // not at the line's start
      "We begin at 9.\nMEET ME\nend\n",                      // "MEET ME" is no data line
      "=ybeginning of the end\nx\n=yend\n",
  };
  for (const std::string& text : texts) {
    BinaryStrip strip = binary_blocks_strip(text);
    EXPECT_EQ(strip.text, text);
    EXPECT_TRUE(strip.blocks.empty()) << text;
    EXPECT_FALSE(strip.only_blocks) << text;
  }
}

TEST(BinaryBlocks, CutAndUnnamedBlocks) {
  // A uuencoded file cut before its end line ends with its last data line;
  // a yEnc one without =yend runs to the end of the text.
  std::string uu = uuencoded_file("a.bin", binary_bytes(90));
  uu.resize(uu.size() - sizeof "`\nend\n" + 1);
  BinaryStrip cut = binary_blocks_strip(uu + "more text\n");
  EXPECT_EQ(cut.text, "[Kelvo: left out a uuencoded file \"a.bin\", 3 lines]\nmore text\n");
  BinaryStrip open_yenc = binary_blocks_strip("hi\n=ybegin line=128 size=9 name=b.bin\nxyz\nmore\n");
  EXPECT_EQ(open_yenc.text, "hi\n[Kelvo: left out a yEnc file \"b.bin\", 3 lines]\n");
  BinaryStrip unnamed = binary_blocks_strip("=ybegin line=128 size=1\n=yend\n");
  EXPECT_EQ(unnamed.text, "[Kelvo: left out a yEnc file, 2 lines]\n");
  EXPECT_TRUE(unnamed.only_blocks);
  EXPECT_EQ(binary_block_line({BinaryKind::kYenc, "x", 1}), "[Kelvo: left out a yEnc file \"x\", 1 line]");
}

TEST(BinaryBlocks, TheRuleTextCountsTheFilesByKind) {
  const BinaryBlock uu{BinaryKind::kUuencoded, "a", 3};
  const BinaryBlock y{BinaryKind::kYenc, "b", 3};
  EXPECT_EQ(binary_rule_text({uu}), "binary: 1 uuencoded file");
  EXPECT_EQ(binary_rule_text({y, y}), "binary: 2 yEnc files");
  EXPECT_EQ(binary_rule_text({y, uu, uu}), "binary: 2 uuencoded files, 1 yEnc file");
}

TEST(BinaryBlocks, LongNamesAreCutAsThePartsNamesAre) {
  std::string name(100, 'n');
  BinaryStrip strip = binary_blocks_strip("begin 0644 " + name + "\n`\nend\n");
  ASSERT_EQ(strip.blocks.size(), 1u);
  EXPECT_EQ(strip.blocks[0].name, std::string(kMimeNameMax, 'n'));
}

}  // namespace
