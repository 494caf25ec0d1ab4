#include "settings/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "support/test_support.h"

namespace {

using namespace std::string_literals;

// Each entry becomes [key=value|third]. A missing value drops the equals sign while an empty one
// keeps it, so "domain" gives [domain] and a quoted empty origin gives [origin=].
std::string show(const std::vector<ConfigEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    text += "[" + entry.key + (entry.value ? "=" + *entry.value : "") +
            (entry.third_field.empty() ? "" : "|" + entry.third_field) + "]";
  }
  return text;
}

// The input is a std::string, not a C string, so that a row can carry a NUL byte and text after
// it; such a row needs the s suffix on its literal.
struct ParseCase {
  std::string file;
  const char* entries;
};

TEST(ConfigParse, LineRules) {
  const ParseCase cases[] = {
      {"", ""},
      {"; comment\n# comment\n\n   \t\n", ""},
      {"From 2:250/10\nFROM 2:250/10\n", "[from=2:250/10][from=2:250/10]"},
      {"from=2:250/10\n", "[from=2:250/10]"},
      {"domain\n", "[domain]"},
      {"origin My BBS\n", "[origin=My|BBS]"},
      {"origin \"My BBS\"\n", "[origin=My BBS]"},
      {"origin \"\"\n", "[origin=]"},
      {"origin \"say \"\"hi\"\" now\" trailing\n", "[origin=say \"hi\" now|trailing]"},
      {"origin \"open ended\n", "[origin=open ended\n]"},
      {"\tcomp.os.misc C:\\MSG\\OS2\n", "[comp.os.misc=C:\\MSG\\OS2]"},
      {"1:2/3 xyz\n;x y\n#x y\n", ""},
      {"key value third ignored words\n", "[key=value|third]"},
      {"comp.lang.misc  $/var/fido/misc  CP866\n", "[comp.lang.misc=$/var/fido/misc|CP866]"},
      {"comp.lang.misc\t$/var/fido/misc\tcp866\r\n", "[comp.lang.misc=$/var/fido/misc|cp866]"},
      {"group \"/fido/with blank\" KOI8-R\n", "[group=/fido/with blank|KOI8-R]"},
      {"group \"/fido/open ended KOI8-R\n", "[group=/fido/open ended KOI8-R\n]"},
      {"group /fido/misc ; a comment\n", "[group=/fido/misc]"},
      {"group /fido/misc #CP866\n", "[group=/fido/misc]"},
      {"group /fido/misc CP866;old\n", "[group=/fido/misc|CP866;old]"},
      {"key\tvalue\r\n", "[key=value]"},
      {"last line without end", "[last=line|without]"},
      {"KeY.With-Punct! V@lue\n", "[key.with-punct!=V@lue]"},
      {"cut\0 hidden\nnext v\n"s, "[cut][next=v]"},
      {"bin\x80" "ary v\n", "[bin=\x80" "ary|v]"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(config_parse(c.file)), c.entries) << c.file;
}

// The first 254 characters hold no line end, so they form one piece and one key without a value.
// The next piece starts with blanks, which are skipped, and "more" becomes a key though it stands
// mid-line.
TEST(ConfigParse, LongLinesAreReadInPiecesOf254) {
  std::string first = "a" + std::string(253, 'x');
  std::string second = "   more " + std::string(39, 'y');
  auto entries = config_parse(first + second + "\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, first);
  EXPECT_FALSE(entries[0].value);
  EXPECT_EQ(entries[1].key, "more");
  EXPECT_EQ(*entries[1].value, std::string(39, 'y'));

  // Exactly 254 characters and the line end: the end is a piece of its own.
  auto exact = config_parse("k " + std::string(252, 'v') + "\nnext 1\n");
  // "k " and 252 letters fill one piece of 254. The lone line end after it is white space only and
  // yields no entry, so "next" is the second entry, not the third.
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact[0].value->size(), 252u);
  EXPECT_EQ(exact[1].key, "next");
}

// 7919 is odd, so the products modulo 256 run through all byte values in every 256 steps, NUL,
// quotes and line ends among them. The line end put after the noise closes its last line, so the
// "from" line is parsed by itself and must come last.
TEST(ConfigParse, AnyBytesAreReadWithoutHarm) {
  std::string noise;
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919) % 256);
  auto entries = config_parse(noise + "\nfrom 2:250/10\n");
  EXPECT_EQ(show({entries.back()}), "[from=2:250/10]");
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.key.empty());
    EXPECT_LE(entry.key.size(), kConfigPieceLength);
  }
}

// Keys are folded while parsing, not while looking up, so "From" in the file is found as "from"
// but asking for "From" finds nothing. The first "domain" has no value and hides the second, which
// has one.
TEST(ConfigLookup, FirstEntryWinsAndKeysCompareExactly) {
  ConfigList config = config_parse(
      "From 2:250/10\ndomain\ndomain example.org\nto All\nto Nobody\norigin \"\"\n");
  EXPECT_STREQ(config_lookup(config, "from"), "2:250/10");
  EXPECT_EQ(config_lookup(config, "From"), nullptr);
  EXPECT_EQ(config_lookup(config, "domain"), nullptr);
  EXPECT_STREQ(config_lookup(config, "to"), "All");
  EXPECT_STREQ(config_lookup(config, "origin"), "");
  EXPECT_EQ(config_lookup(config, "newsserver"), nullptr);
  EXPECT_EQ(config_lookup(config, ""), nullptr);
}

// The group is compared with the folded key as it is given, hence the last two rows: capitals in
// the file match a small-letter group, capitals in the group match nothing. An empty or missing
// "charset" value falls through to the default.
TEST(ConfigAreaCharset, GroupFieldThenCharsetKeyThenLatin1) {
  struct Case {
    const char* file;
    const char* group;
    const char* charset;
  } cases[] = {
      {"", "comp.misc", "LATIN-1"},
      {"comp.misc /fido/misc\n", "comp.misc", "LATIN-1"},
      {"charset CP437\ncomp.misc /fido/misc\n", "comp.misc", "CP437"},
      {"comp.misc /fido/misc CP866\ncharset CP437\n", "comp.misc", "CP866"},
      {"comp.misc /fido/misc CP866\ncharset CP437\n", "comp.other", "CP437"},
      {"comp.misc /fido/misc cp866\n", "comp.misc", "cp866"},
      {"charset \"\"\ncomp.misc /fido/misc\n", "comp.misc", "LATIN-1"},
      {"charset\ncomp.misc /fido/misc\n", "comp.misc", "LATIN-1"},
      // As config_lookup finds a group's area: its first line decides.
      {"comp.misc /fido/misc\ncomp.misc /fido/misc CP866\ncharset UTF-8\n", "comp.misc", "UTF-8"},
      {"comp.misc /fido/misc ; CP866\n", "comp.misc", "LATIN-1"},
      {"Comp.Misc /fido/misc CP866\n", "comp.misc", "CP866"},
      {"comp.misc /fido/misc CP866\n", "Comp.Misc", "LATIN-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_area_charset(config_parse(c.file), c.group), c.charset)
        << c.file << " for " << c.group;
  }
}

// The echo tag stands beside the set, in either order, and leaves lines
// without one as they were.
TEST(ConfigEchoTag, TheGroupLineNamesItElseTheGroupInCapitals) {
  struct Case {
    const char* file;
    const char* tag;
    const char* charset;
  } cases[] = {
      {"comp.misc /fido/misc\n", "COMP.MISC", "LATIN-1"},
      {"comp.misc /fido/misc CP866\n", "COMP.MISC", "CP866"},
      {"comp.misc /fido/misc tag=MISC.GER\n", "MISC.GER", "LATIN-1"},
      {"comp.misc /fido/misc CP866 tag=MISC\n", "MISC", "CP866"},
      {"comp.misc /fido/misc TAG=misc CP866\n", "misc", "CP866"},
      {"comp.misc \"/fido/my misc\" tag=MISC ; a comment\n", "MISC", "LATIN-1"},
      {"comp.misc /fido/misc ; tag=MISC\n", "COMP.MISC", "LATIN-1"},
      {"comp.misc /fido/misc tag=\n", "COMP.MISC", "LATIN-1"},
      {"comp.misc\n", "COMP.MISC", "LATIN-1"},
      {"Comp.Misc /fido/misc tag=X\n", "X", "LATIN-1"},
  };
  for (const Case& c : cases) {
    ConfigList config = config_parse(c.file);
    EXPECT_EQ(config_echo_tag(config, "comp.misc"), c.tag) << c.file;
    EXPECT_EQ(config_area_charset(config, "comp.misc"), c.charset) << c.file;
  }
}

TEST(ReadConfig, ReadsTheNamedFile) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("kelvo.cfg"), "newsserver news.example.org\n");
  SettingResult<ConfigList> read = read_config(dir.file("kelvo.cfg").c_str());
  ASSERT_TRUE(read.value) << read.failure;
  EXPECT_STREQ(config_lookup(*read.value, "newsserver"), "news.example.org");
}

TEST(ReadConfig, AMissingFileIsRefusedWithTheReason) {
  SettingResult<ConfigList> read = read_config("/nonexistent/kelvo.cfg");
  EXPECT_FALSE(read.value);
  EXPECT_EQ(read.failure, "Cannot open config file: No such file or directory");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Reads the file in a child whose address space is capped, and ends it with
// the refusal on standard error (status 1), or with status 0.
void read_config_within(rlim_t address_space, const std::string& path) {
  rlimit cap = {address_space, address_space};
  setrlimit(RLIMIT_AS, &cap);
  SettingResult<ConfigList> read = read_config(path.c_str());
  std::fprintf(stderr, "%s\n", read.failure.c_str());
  std::exit(read.value ? 0 : 1);
}

// With the address space capped, a huge file cannot be held; the reader
// says so in its own words, and nothing ends the program before it does.
TEST(ReadConfigDeathTest, ExhaustedMemoryIsReportedAsAConfigError) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space cap defeats the sanitizer";
  testing_support::TempDir dir;
  std::string path = dir.file("kelvo.cfg");
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::string line = "key " + std::string(200, 'v') + "\n";
    // A line is 4 + 200 + 1 = 205 bytes, so the file comes to 82,000,000 bytes, more than the cap
    // of 64 MiB (67,108,864) used below.
    for (int i = 0; i < 400000; ++i) std::fwrite(line.data(), 1, line.size(), file);
    // Closing flushes the last buffered lines, so the child finds the file at its full size.
    std::fclose(file);
  }
  EXPECT_EXIT(read_config_within(64u << 20, path), testing::ExitedWithCode(1), "^Memory allocation error scanning config file: ");
}

}  // namespace
