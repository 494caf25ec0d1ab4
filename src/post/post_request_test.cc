// kelvo-post's command line and text conversion.
#include "post/post_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/run_options.h"

namespace {

// Checks the argument parser, the text conversion and the address test by calling them directly on
// tables of inputs, with no program run and no file touched. The parser tests go through
// post_parse_args and compare either the fields of the request or the exact error text; the text
// tests feed post_message_text and post_text_error, and the last test calls post_address_valid on
// its own. Each test stands alone, so their order does not matter. Arguments are printed in
// brackets when a check fails, so that an empty one shows as [] and an argument with spaces stays
// recognisable.
std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "]";
  return text;
}

// The expected request is filled by position, in the order of PostRequest's fields. Most of them
// are strings, so swapping two of those in the header would still compile and quietly move the
// expected values.
struct GoodCase {
  std::vector<std::string> args;
  PostRequest expected;
};

TEST(PostArgs, ReadsEveryFieldInAnyOrder) {
  const std::string name_35(35, 'n');
  const std::string subject_71(71, 's');
  const GoodCase cases[] = {
      {{"-a", "2:250/10", "-f", "Sysop", "-s", "Test", "$/fido/linux"},
       {"$/fido/linux", "2:250/10", "Sysop", "All", "Test", "", false, false}},
      {{"$/fido/linux", "-s", "Test", "-f", "Sysop", "-a", "2:250/10.3", "text.txt"},
       {"$/fido/linux", "2:250/10.3", "Sysop", "All", "Test", "text.txt", false, false}},
      {{"-a2:250/10", "-fSysop", "-tAnn Reader", "-sHello there", "-c", "/fido/msg", "-"},
       {"/fido/msg", "2:250/10", "Sysop", "Ann Reader", "Hello there", "-", true, false}},
      // A value is taken whole, even when it looks like an option.
      {{"-a", "1:1/1", "-f", "-c", "-s", "", "area"},
       {"area", "1:1/1", "-c", "All", "", "", false, false}},
      // Bundled: flags first, then one value option with its value.
      {{"-ca", "1:1/1", "-cfSysop", "-s", "x", "area"},
       {"area", "1:1/1", "Sysop", "All", "x", "", true, false}},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", "--", "-odd-area", "-"},
       {"-odd-area", "1:1/1", "S", "All", "x", "-", false, false}},
      {{"-a", "65535:65535/65535.65535", "-f", name_35, "-t", name_35, "-s", subject_71, "a"},
       {"a", "65535:65535/65535.65535", name_35, name_35, subject_71, "", false, false}},
      {{"-a", "0:0/0", "-f", "S", "-s", "x", "a"}, {"a", "0:0/0", "S", "All", "x", "", false, false}},
      {{"-a", "0:0/0", "-f", "S", "-s", "x", "-o", "My point", "a"},
       {"a", "0:0/0", "S", "All", "x", "", false, false, "My point"}},
  };
  for (const auto& c : cases) {
    PostParse parse = post_parse_args(c.args);
    EXPECT_EQ(parse.error, "") << shown(c.args);
    EXPECT_EQ(parse.request.area, c.expected.area) << shown(c.args);
    EXPECT_EQ(parse.request.from_address, c.expected.from_address) << shown(c.args);
    EXPECT_EQ(parse.request.from_name, c.expected.from_name) << shown(c.args);
    EXPECT_EQ(parse.request.to_name, c.expected.to_name) << shown(c.args);
    EXPECT_EQ(parse.request.subject, c.expected.subject) << shown(c.args);
    EXPECT_EQ(parse.request.text_file, c.expected.text_file) << shown(c.args);
    EXPECT_EQ(parse.request.create, c.expected.create) << shown(c.args);
    EXPECT_FALSE(parse.request.help) << shown(c.args);
    EXPECT_EQ(parse.request.origin, c.expected.origin) << shown(c.args);
  }
}

// Help wins over what else is wrong: the address "bad" goes unreported, and so do the options
// missing beside "area". In "-ch" the h is found inside a bundle, after another flag.
TEST(PostArgs, HelpNeedsNothingElse) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-a", "bad", "-h"}, {"area", "-ch"}}) {
    PostParse parse = post_parse_args(args);
    EXPECT_TRUE(parse.request.help) << shown(args);
    EXPECT_EQ(parse.error, "") << shown(args);
  }
}

// The error is the whole reason without the program's name, which the program puts in front when
// it prints it.
struct BadCase {
  std::vector<std::string> args;
  std::string error;
};

TEST(PostArgs, RefusesWithTheReason) {
  const BadCase cases[] = {
      {{}, "no area given"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x"}, "no area given"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", "a", "b", "c"}, "too many arguments"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", ""}, "the area names no path"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", "$"}, "the area names no path"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", "!"}, "the area names no path"},
      {{"-f", "S", "-s", "x", "a"}, "no from-address given (-a)"},
      {{"-a", "", "-f", "S", "-s", "x", "a"},
       "from-address '' is not of the form zone:net/node or zone:net/node.point"},
      {{"-a", "2:250/10.0", "-f", "S", "-s", "x", "a"},
       "from-address '2:250/10.0' is not of the form zone:net/node or zone:net/node.point"},
      {{"-a", "2:250", "-f", "S", "-s", "x", "a"},
       "from-address '2:250' is not of the form zone:net/node or zone:net/node.point"},
      {{"-a", "65536:1/1", "-f", "S", "-s", "x", "a"},
       "from-address '65536:1/1' is not of the form zone:net/node or zone:net/node.point"},
      {{"-a", "2:250/10@fidonet", "-f", "S", "-s", "x", "a"},
       "from-address '2:250/10@fidonet' is not of the form zone:net/node or zone:net/node.point"},
      {{"-a", " 2:250/10", "-f", "S", "-s", "x", "a"},
       "from-address ' 2:250/10' is not of the form zone:net/node or zone:net/node.point"},
      {{"-a", "1:1/1", "-s", "x", "a"}, "no from-name given (-f)"},
      {{"-a", "1:1/1", "-f", "", "-s", "x", "a"}, "the from-name is empty"},
      {{"-a", "1:1/1", "-f", "S", "-t", "", "-s", "x", "a"}, "the to-name is empty"},
      {{"-a", "1:1/1", "-f", "S", "a"}, "no subject given (-s)"},
      {{"-a", "1:1/1", "-f", std::string(36, 'n'), "-s", "x", "a"},
       "the from-name is longer than 35 characters"},
      {{"-a", "1:1/1", "-f", "S", "-t", std::string(36, 'n'), "-s", "x", "a"},
       "the to-name is longer than 35 characters"},
      {{"-a", "1:1/1", "-f", "S", "-s", std::string(72, 's'), "a"},
       "the subject is longer than 71 characters"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", "-x", "a"}, "unknown option -x"},
      {{"-a", "1:1/1", "-f", "S", "-s", "x", "--subject=x", "a"}, "unknown option --subject=x"},
      {{"-a", "1:1/1", "-f", "S", "a", "-s"}, "option -s needs a value"},
      {{"-cz", "a"}, "unknown option -z"},
  };
  for (const auto& c : cases) {
    PostParse parse = post_parse_args(c.args);
    EXPECT_EQ(parse.error, c.error) << shown(c.args);
    EXPECT_FALSE(parse.request.help) << shown(c.args);
  }
}

// A CR directly before an LF goes with it, and any other CR stays: "\r\r\n" gives two CRs, the
// first kept and the second made from the CR LF pair. Bytes above 0x7f and the control byte 0x01
// pass through unchanged.
TEST(PostText, LineEndsBecomeCarriageReturns) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"one\n", "one\r"},
      {"one\ntwo\n", "one\rtwo\r"},
      {"dos\r\nlines\r\n", "dos\rlines\r"},
      {"fido\rstays\r", "fido\rstays\r"},
      {"\n\n", "\r\r"},
      {"\r\r\n", "\r\r"},
      {"mixed\r\nends\nand\rcr", "mixed\rends\rand\rcr"},
      {"trailing cr\r", "trailing cr\r"},
      {"latin-1 \xe4\xf6\xfc\x01\n", "latin-1 \xe4\xf6\xfc\x01\r"},
  };
  for (const auto& [input, expected] : cases) {
    std::string text = post_message_text(input);
    EXPECT_EQ(text, expected) << "[" << input << "]";
    // What comes out never holds an LF, and converting again changes nothing.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "[" << input << "]";
    EXPECT_EQ(post_message_text(text), text) << "[" << input << "]";
  }
}

TEST(PostText, ATextWithoutThemGetsATearAndAnOriginLine) {
  const std::string tear = std::string("--- Kelvo ") + kKelvoVersion + "\r";
  struct Case {
    std::string text;
    std::string origin;
    std::string ended;
  } cases[] = {
      {"Hello\r", "A point", "Hello\r" + tear + " * Origin: A point (2:250/10.1)\r"},
      {"No line end", "", "No line end\r" + tear + " * Origin:  (2:250/10.1)\r"},
      {"Torn\r---\r", "P", "Torn\r---\r * Origin: P (2:250/10.1)\r"},
      {"Torn\r--- GoldED+\r", "P", "Torn\r--- GoldED+\r * Origin: P (2:250/10.1)\r"},
      {"Not torn\r----\r", "P", "Not torn\r----\r" + tear + " * Origin: P (2:250/10.1)\r"},
      {"Own\r--- x\r * Origin: mine (1:1/1)\r", "P", "Own\r--- x\r * Origin: mine (1:1/1)\r"},
      {"Own\r * Origin: mine (1:1/1)", "P", "Own\r * Origin: mine (1:1/1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(post_with_tear_and_origin(c.text, c.origin, "2:250/10.1"), c.ended) << c.text;
  std::string ended = post_with_tear_and_origin("x\r", std::string(100, 'o'), "2:250/10.1");
  std::string origin_line = ended.substr(ended.find(" * Origin: "));
  EXPECT_EQ(origin_line.size(), kOriginLineMax + 1) << "79 bytes and the CR";
  EXPECT_TRUE(origin_line.ends_with("o (2:250/10.1)\r"));
}

TEST(PostText, EmptyTextsAndZeroBytesAreRefused) {
  EXPECT_EQ(post_text_error(""), "the text is empty");
  // The length is given because a string built from the bare literal would stop at the zero byte
  // and hold just "a", which is a fit text.
  EXPECT_EQ(post_text_error(std::string("a\0b", 3)), "the text holds a zero byte");
  // A lone line end counts as text; the refusal is for no bytes at all.
  EXPECT_EQ(post_text_error("\r"), "");
  EXPECT_EQ(post_text_error("Hello\r"), "");
}

// One address has one spelling: a leading zero, a plus sign and the point ".0" are refused even
// though their numbers could be read. 65535 passes in each of the four places, while 70000 is out
// of range.
TEST(PostAddress, OnlyTheCanonicalFormIsValid) {
  for (const char* good : {"2:250/10", "2:250/10.1", "0:0/0", "65535:65535/65535.65535"}) {
    EXPECT_TRUE(post_address_valid(good)) << good;
  }
  for (const char* bad : {"", "2:250/10.0", "2:250", "250/10", "10", "2:250/", "2:250/10.",
                          "02:250/10", "2:250/10 ", "+2:250/10", "-1:250/10", "2:250/70000",
                          "2:250/10x", "2:250/10.1.2", "2:250/10@fidonet"}) {
    EXPECT_FALSE(post_address_valid(bad)) << bad;
  }
}

}  // namespace
