// The run's switches and derived paths, and the gateway settings taken from
// kelvo.cfg. The driver fills both once at start-up and hands them to the
// jobs, which only read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/setting_result.h"

inline constexpr const char* kKelvoVersion = "0.34";

// Bits of RunOptions::jobs.
inline constexpr uint16_t kJobInbound = 1;
inline constexpr uint16_t kJobOutbound = 2;
inline constexpr uint16_t kJobGroupList = 4;

// What the command line asks of the run: its jobs, or only the usage text
// (-h, --help) or the version (--version), which need no kelvo.cfg.
enum class RunRequest { kJobs, kUsage, kVersion };

struct RunOptions {
  RunRequest request = RunRequest::kJobs;
  uint16_t jobs = 0;         // kJob* bits
  bool dry_run = false;      // -n: everything short of writing and posting
  int32_t verbose = 0;       // number of v letters; 0 is quiet
  int32_t log_level = 0;     // number of l letters; 0 is no activity log
  char date_style = 'n';     // 'n' normal Date header, 's' short (-s)
  std::string home;          // $MAILGATE, or "."
  std::string newsrc_path;   // home + "/newsrc"
  std::string log_path;      // home + "/kelvo.log"
  std::string program_name;  // argv[0] after its last '/' or '\'
};

// "timeout": the connect and every single wait for the news server end
// after this many seconds.
inline constexpr int32_t kDefaultTimeoutSeconds = 120;
inline constexpr int32_t kLongestTimeoutSeconds = 86400;
// "maxarticle": an article of more bytes than this is read to its end
// without keeping it, and not stored.
inline constexpr uint64_t kDefaultMaxArticleBytes = 1048576;
inline constexpr uint64_t kLargestMaxArticleBytes = 1073741824;
// "window": how many ARTICLE commands go out ahead of the article being
// read, so that the server's answers follow each other without a round trip
// between them. 1 sends the next request only once an answer has begun.
inline constexpr int32_t kDefaultArticleWindow = 200;
// "postconnections": how many connections the outbound job posts over at
// once; each carries one POST at a time, and their round trips overlap.
inline constexpr int32_t kDefaultPostConnections = 4;
inline constexpr int32_t kMostPostConnections = 32;
inline constexpr int32_t kLargestArticleWindow = 1000;
// "lockwait": how long a job waits for an area that another program holds
// locked before it leaves that group for the next run.
inline constexpr int32_t kDefaultLockWaitSeconds = 60;
inline constexpr int32_t kLongestLockWaitSeconds = 3600;
// "importbatch": the most articles stored under one holding of an area's
// lock; other programs wait for the area no longer than one such append.
inline constexpr int32_t kLargestImportBatch = 100;
// "maxmsgsize": the most bytes of text one imported message holds; a longer
// article is split into several (0, the default, never splits). A value
// below the smallest would leave too little room beside the origin line.
inline constexpr uint64_t kSmallestMaxMsgSize = 1024;
inline constexpr uint64_t kLargestMaxMsgSize = 1048576;
// "importattr": the attributes imported messages are written with.
enum class ImportAttributes {
  kSent,    // "sent", the default: local and sent, so no tosser exports them
  kUnsent,  // "unsent": local only, so the tosser sends them to the echo's links
};

// "export": which messages of an area the outbound job posts. None that
// came from news, whatever it says.
enum class ExportRule {
  kUnsent,  // "unsent", the default: every message without the sent bit;
            // a posted one is marked sent
  kLocal,   // "local": the messages written on this system (local bit) that
            // arrived after the last one the job saw; attributes stay as they are
  kNew,     // "new": every message that arrived after the last one the job
            // saw, whatever its attributes, which stay as they are
};

inline constexpr const char* kDefaultNewsCharset = "ISO-8859-1";
// FidoNet's, right for zones 1 to 6.
inline constexpr const char* kDefaultFtnDomain = "fidonet.org";

struct GatewaySettings {
  std::string gateway_address;    // "from": our own FidoNet address
  std::string domain;             // "domain": for From lines
  // "ftndomain": the Internet domain of the FTN in the Message-IDs of its
  // messages, the same at every gateway of that FTN.
  std::string ftn_domain = kDefaultFtnDomain;
  std::string default_recipient;  // "to": to-name of imported messages
  std::string origin;             // "origin": Organization of posted articles
  int32_t origin_limit = 0;       // 57 minus the length of gateway_address
  int32_t timeout_seconds = kDefaultTimeoutSeconds;      // "timeout"
  uint64_t max_article_bytes = kDefaultMaxArticleBytes;  // "maxarticle"
  // "initialfetch": a group with nothing read yet starts this many articles
  // before the server's last, the older ones marked read; 0 takes them all.
  int32_t initial_fetch = 0;
  // "maxfetch": the most articles one run takes from one group (the rest
  // wait for the next run); 0 is no limit.
  int32_t max_fetch = 0;
  int32_t article_window = kDefaultArticleWindow;  // "window"
  int32_t post_connections = kDefaultPostConnections;  // "postconnections"
  int32_t lock_wait_seconds = kDefaultLockWaitSeconds;  // "lockwait"
  int32_t import_batch = kLargestImportBatch;            // "importbatch"
  uint64_t max_msg_size = 0;                             // "maxmsgsize"
  ImportAttributes import_attributes = ImportAttributes::kSent;  // "importattr"
  ExportRule export_rule = ExportRule::kUnsent;                  // "export"
  // "echotosslog", "echomailjam": the lists the inbound job adds the echo
  // tags, and the paths, of the areas that received messages to; "" keeps
  // none.
  std::string echo_toss_log;
  std::string echomail_jam;
  // "newscharset": the set of incoming news text that names none (or one
  // iconv does not know) and is not UTF-8.
  std::string news_charset = kDefaultNewsCharset;
  // "maxcrosspost": an article whose Newsgroups names more groups than this
  // is marked read and not stored; 0 is no cap.
  int32_t max_crosspost = 0;
  // "killfile": the file of rules that keep articles and messages out, as
  // written (a relative path is taken from the home); "" is none.
  std::string kill_file;
  // "exportage": a message written more than this many days ago is not
  // posted; 0 is no limit.
  int32_t export_age_days = 0;
};

inline constexpr const char* kDefaultGatewayAddress = "99:99/99";
inline constexpr const char* kDefaultDomain = "fidonet.invalid";

// Reads the switches (argv[1..]) into a fresh RunOptions; the paths and the
// program name are left empty. "--help" and "--version" are whole words;
// every other switch is one letter after an optional "-" or "/".
RunOptions options_parse_switches(const std::vector<std::string>& args);

// The text after the last '/' or '\' of the invocation name.
std::string options_program_name(const std::string& argv0);

// Joins home and a file name with '/'. Refused when the result would not
// fit a path on this system, saying so after the program name.
SettingResult<std::string> options_home_path(const std::string& home, const std::string& name,
                                             const std::string& program_name);

// Fills GatewaySettings from the configuration list. Refused when
// `timeout`, `maxarticle`, `initialfetch`, `maxfetch`, `window`,
// `maxcrosspost`, `exportage`, `lockwait` or `importbatch` is not a whole
// number in its range, or `importattr` or `export` holds a word it does not
// take: the message names the first such key, in that order.
SettingResult<GatewaySettings> options_gateway_settings(const ConfigList& config);

// The decimal number `text` when it lies from `low` to `high`; none for
// anything else (signs, blanks, other characters, an empty text).
std::optional<uint64_t> options_parse_number(std::string_view text, uint64_t low, uint64_t high);
