// The login for the news server, from a file in the form of INN's
// passwd.nntp: one line per server, host:user:password (INN's optional
// fourth field, ":authinfo", may follow), empty lines and lines beginning
// with # passed over. A password may hold colons, since everything after
// the user's colon is the password; only a trailing ":authinfo" is not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct NewsLogin {
  std::string user;
  std::string password;
};

struct AuthfileLookup {
  std::optional<NewsLogin> login;  // none when `problem` says why
  // A whole message line; it never shows a byte of the file, which holds
  // passwords.
  std::string problem;
};

// The first line whose host equals `host` without regard to case. `path`
// only names the file in a problem.
AuthfileLookup authfile_find(std::string_view bytes, std::string_view host, const std::string& path);

// Reads the file at `path` and finds the login for `host`. A file that its
// group or others have any access to is refused unread, as ssh refuses a
// private key: the password would not be the sysop's secret.
AuthfileLookup authfile_read(const std::string& path, std::string_view host);
