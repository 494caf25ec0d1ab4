// kelvo-post: what the command line asks for, and the text turned into a
// message text. Pure functions; the program in main.cc does the I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/msgapi.h"
#include "settings/exit_status.h"


// The longest names and subject the header's fixed fields hold (one byte
// of each field is its terminating zero).
inline constexpr size_t kPostNameLimit = kXmsgFromSize - 1;
inline constexpr size_t kPostSubjectLimit = kXmsgSubjSize - 1;

struct PostRequest {
  std::string area;          // as in kelvo.cfg: "$path" a Squish base, else a *.MSG directory
  std::string from_address;  // -a, zone:net/node[.point]
  std::string from_name;     // -f
  std::string to_name = "All";  // -t
  std::string subject;       // -s
  std::string text_file;     // the operand after the area; empty or "-" is standard input
  bool create = false;       // -c: make the area when it is missing
  bool help = false;         // -h: show the usage, nothing else
  std::optional<std::string> origin{};  // -o: the origin line's text, in place of kelvo.cfg's
};

struct PostParse {
  PostRequest request;
  std::string error;  // empty when the command line is right
};

// Reads the arguments after the program name. Options may come before or
// after the operands; "--" ends the options; a value may be attached
// ("-s'Hello'") or be the next argument.
PostParse post_parse_args(const std::vector<std::string>& args);

// Whether `text` is a FidoNet address written the one way Kelvo writes it:
// "zone:net/node" or "zone:net/node.point", decimal numbers of 0 to 65535,
// no point ".0", nothing around it.
bool post_address_valid(std::string_view text);

// The input as a FidoNet message text: every LF and every CR LF becomes a
// CR, the FidoNet line end; every other byte stays.
std::string post_message_text(std::string_view input);

// The longest origin line FTS-0004 allows, its leading blank included.
inline constexpr size_t kOriginLineMax = 79;

// The message text as an editor ends it: a text that has an origin line
// (" * Origin:" at a line's start) is left as it is; any other gets a tear
// line "--- Kelvo VERSION" (unless its last line is a tear line already)
// and " * Origin: ORIGIN (ADDRESS)", the origin text cut so that the line
// fits kOriginLineMax. Each line ends with a CR.
std::string post_with_tear_and_origin(std::string_view text, std::string_view origin,
                                      std::string_view address);

// Why the converted text cannot be stored, or empty when it can: an empty
// text is never posted by the outbound job, and a zero byte would end the
// stored text early.
std::string post_text_error(std::string_view text);

// The usage lines, ending with a line end.
const char* post_usage();
