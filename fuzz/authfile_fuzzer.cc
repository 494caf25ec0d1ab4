// The authfile, in INN's passwd.nntp form, as a sysop or another program
// may leave it: the login found for the news host, the refusals, which
// show no byte of the file (it holds passwords), and the refusal of a file
// that others may read.
//
// Input: a flag byte (bit 0: the file is open to its group or others), the
// news host up to the first LF, then the file's bytes.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nntp/authfile.h"
#include "settings/ascii.h"

namespace {

constexpr std::string_view kStyleField = ":authinfo";

struct Line {
  std::string_view host, user, password;
  bool well_formed = false;
};

// A line read as passwd.nntp has it: host, user, and everything after the
// user's colon as the password, less a trailing ":authinfo".
Line read_line(std::string_view line) {
  Line read;
  size_t first = line.find(':');
  if (first == std::string_view::npos) return read;
  size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return read;
  read.host = line.substr(0, first);
  read.user = line.substr(first + 1, second - first - 1);
  read.password = line.substr(second + 1);
  if (read.password.ends_with(kStyleField)) read.password.remove_suffix(kStyleField.size());
  read.well_formed = !read.host.empty() && !read.user.empty() && !read.password.empty();
  return read;
}

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The lookup as the form defines it: lines end at LF (a CR before it is
// the line end's), empty lines and comments are passed over, and the first
// line that is not host:user:password stops the search.
AuthfileLookup expected_lookup(std::string_view bytes, std::string_view host, const std::string& path) {
  int number = 0;
  while (!bytes.empty()) {
    ++number;
    size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    Line read = read_line(line);
    if (!read.well_formed)
      return {std::nullopt, "The authfile " + path + ", line " + std::to_string(number) +
                                ", is not host:user:password.\n"};
    if (same_host(read.host, host)) return {NewsLogin{std::string(read.user), std::string(read.password)}, ""};
  }
  return {std::nullopt, "The authfile " + path + " has no line for the news host " + std::string(host) + ".\n"};
}

void check_same(const AuthfileLookup& found, const AuthfileLookup& expected, std::string_view bytes) {
  FUZZ_CHECK_TEXT(found.login.has_value() == expected.login.has_value(), "the login is found where the form puts it",
                  bytes);
  if (found.login) {
    FUZZ_CHECK_TEXT(found.login->user == expected.login->user && found.login->password == expected.login->password,
                    "user and password are the line's", bytes);
    FUZZ_CHECK_TEXT(found.problem.empty(), "a found login has no problem", found.problem);
  } else {
    // The templates hold the path, the number and the host: no byte of the file.
    FUZZ_CHECK_TEXT(found.problem == expected.problem, "a refusal shows no byte of the file", found.problem);
  }
}

// Written with the mode the flag says: a file its group or others may
// read is refused unread; one of the owner's alone reads as its bytes do.
void check_file(std::string_view bytes, std::string_view host, bool open_to_others) {
  fuzz_scratch_reset();
  std::string path = fuzz_scratch_directory() + "/passwd.nntp";
  fuzz_write_file(path, bytes);
  if (chmod(path.c_str(), open_to_others ? 0640 : 0600) != 0) std::abort();
  AuthfileLookup found = authfile_read(path, host);
  if (!open_to_others) return check_same(found, expected_lookup(bytes, host, path), bytes);
  FUZZ_CHECK(!found.login, "a file open to its group or others is refused");
  FUZZ_CHECK_TEXT(found.problem == "The authfile " + path + " is open to its group or others (mode 0640); it "
                                   "holds a password, so Kelvo reads it only when its owner alone may: chmod "
                                   "600 " + path + "\n",
                  "the refusal says why and how to mend it", found.problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  bool open_to_others = (in.byte() & 1) != 0;
  size_t lf = in.rest.find('\n');
  std::string_view host = in.bytes(lf);
  in.byte();
  std::string_view bytes = in.take_rest();
  const std::string path = "passwd.nntp";
  check_same(authfile_find(bytes, host, path), expected_lookup(bytes, host, path), bytes);
  check_file(bytes, host, open_to_others);
  return 0;
}
