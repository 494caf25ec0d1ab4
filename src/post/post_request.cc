#include "post/post_request.h"

#include <algorithm>

#include "msgbase/fido_address.h"
#include "settings/run_options.h"
#include "settings/text_split.h"

namespace {

// The option letters that take a value, and where each value goes.
std::string* option_value_field(PostRequest& request, char letter) {
  switch (letter) {
    case 'a': return &request.from_address;
    case 'f': return &request.from_name;
    case 't': return &request.to_name;
    case 's': return &request.subject;
    case 'o': return &request.origin.emplace();
    default: return nullptr;
  }
}

// One option word ("-c", "-ch", "-sText", "-s" followed by its value);
// `at` is moved past the next word when that was the value, and the letter
// of a value option is added to `given`.
std::string parse_option_word(const std::vector<std::string>& args, size_t& at,
                              PostRequest& request, std::string& given) {
  const std::string& word = args[at];
  // Letters can be joined until one takes a value, which uses up the rest of the word: "-csHello"
  // sets create and the subject "Hello". The caller passes only words of two or more characters.
  for (size_t i = 1; i < word.size(); ++i) {
    char letter = word[i];
    if (letter == 'c') {
      request.create = true;
    } else if (letter == 'h') {
      request.help = true;
    } else if (std::string* field = option_value_field(request, letter)) {
      // With nothing left in the word, the next word is the value even if it starts with a dash.
      // Moving `at` keeps the caller from reading it again as an option or operand.
      if (i + 1 < word.size()) {
        *field = word.substr(i + 1);
      } else if (at + 1 < args.size()) {
        *field = args[++at];
      } else {
        return std::string("option -") + letter + " needs a value";
      }
      // Recorded apart from the value, so that an option given with an empty value can be told
      // from one not given. A repeated option overwrites the earlier value.
      given.push_back(letter);
      return "";
    } else {
      return std::string("unknown option -") + letter;
    }
  }
  return "";
}

// The limit is inclusive and counts bytes, so a character of several bytes uses up more than one.
std::string check_field_length(const char* what, const std::string& value, size_t limit) {
  if (value.size() <= limit) return "";
  return std::string(what) + " is longer than " + std::to_string(limit) + " characters";
}

// What the parsed request still lacks or gets wrong, in the order of the
// usage line.
std::string check_request(const PostRequest& request, const std::string& given,
                          const std::vector<std::string>& operands) {
  auto missing = [&given](char letter) { return given.find(letter) == std::string::npos; };
  if (operands.empty()) return "no area given";
  if (operands.size() > 2) return "too many arguments";
  if (operands[0].empty() || operands[0] == "$" || operands[0] == "!") return "the area names no path";
  if (missing('a')) return "no from-address given (-a)";
  if (!post_address_valid(request.from_address)) {
    return "from-address '" + request.from_address +
           "' is not of the form zone:net/node or zone:net/node.point";
  }
  if (missing('f')) return "no from-name given (-f)";
  if (request.from_name.empty()) return "the from-name is empty";
  if (request.to_name.empty()) return "the to-name is empty";
  if (missing('s')) return "no subject given (-s)";
  std::string error = check_field_length("the from-name", request.from_name, kPostNameLimit);
  if (error.empty()) error = check_field_length("the to-name", request.to_name, kPostNameLimit);
  if (error.empty()) error = check_field_length("the subject", request.subject, kPostSubjectLimit);
  return error;
}

}  // namespace

PostParse post_parse_args(const std::vector<std::string>& args) {
  PostParse parse;
  PostRequest& request = parse.request;
  std::vector<std::string> operands;
  std::string given;
  bool options_ended = false;
  for (size_t at = 0; at < args.size() && parse.error.empty(); ++at) {
    const std::string& word = args[at];
    // A lone "-" is too short for an option and becomes an operand, which lets it stand for
    // standard input as FILE. After "--" even words with a leading dash are operands.
    if (options_ended || word.size() < 2 || word[0] != '-') {
      operands.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word[1] == '-') {
      parse.error = "unknown option " + word;
    } else {
      parse.error = parse_option_word(args, at, request, given);
    }
  }
  // Help skips the check for required options, so "-h" alone is a valid call.
  if (!parse.error.empty() || request.help) return parse;
  parse.error = check_request(request, given, operands);
  if (!parse.error.empty()) return parse;
  // The operands enter the request only after the checks, so after an error area and text_file
  // still hold their defaults.
  request.area = operands[0];
  if (operands.size() == 2) request.text_file = operands[1];
  return parse;
}

bool post_address_valid(std::string_view text) {
  // The one address parser reads leniently; an address is valid when
  // reading and writing it back gives the same text.
  return !text.empty() && format_fido_address(parse_fido_address(text)) == text;
}

std::string post_message_text(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Drops the CR of a CR LF pair, and the LF then becomes the single CR: "a\r\nb\n" gives
    // "a\rb\r". A CR on its own is kept.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text.push_back(input[i] == '\n' ? '\r' : input[i]);
  }
  return text;
}

std::string post_text_error(std::string_view text) {
  if (text.empty()) return "the text is empty";
  // Message text is stored with a closing zero byte, so one inside it would read as an early end.
  if (text.find('\0') != std::string_view::npos) return "the text holds a zero byte";
  return "";
}

std::string post_with_tear_and_origin(std::string_view text, std::string_view origin,
                                      std::string_view address) {
  std::vector<std::string_view> lines = text_split(text, '\r');
  if (lines.back().empty()) lines.pop_back();  // after the last line end
  for (std::string_view line : lines)
    if (line.starts_with(" * Origin:")) return std::string(text);
  std::string ended(text);
  if (!ended.empty() && ended.back() != '\r') ended += '\r';
  bool torn = !lines.empty() && (lines.back() == "---" || lines.back().starts_with("--- "));
  if (!torn) ended += std::string("--- Kelvo ") + kKelvoVersion + "\r";
  constexpr std::string_view kOriginStart = " * Origin: ";
  std::string tail = " (" + std::string(address) + ")";
  size_t used = std::min(kOriginLineMax, kOriginStart.size() + tail.size());
  ended += std::string(kOriginStart) + std::string(origin.substr(0, kOriginLineMax - used)) + tail + "\r";
  return ended;
}

const char* post_usage() {
  return "usage: kelvo-post -a ADDRESS -f FROM-NAME [-t TO-NAME] -s SUBJECT [-o ORIGIN] [-c] AREA [FILE]\n"
         "       kelvo-post -h\n";
}
