// The tests' INN news server, seen from a test: where it runs, and a small
// NNTP client of its own (plain sockets, independent of src/nntp) to post
// articles and read them back, so end-to-end tests can check what the
// server really holds. The instance is started by the CTest fixture of
// cmake/InnTestServer.cmake; its directory comes in KELVO_INN_DIR.
// Failures throw std::runtime_error, which fails the calling test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

std::string inn_server_dir();  // KELVO_INN_DIR
uint16_t inn_server_port();    // the port the running instance wrote

// The readers of the instance for TLS and logins. All but kStartTls are
// nnrpd daemons on ports of their own; all serve the instance's groups.
enum class InnReader {
  kStartTls,         // innd's port itself: plain, STARTTLS (382) with kNntps's certificate
  kNntps,            // TLS from the first byte, a certificate of the private CA
                     // for IP:127.0.0.1, IP:::1 and DNS:localhost
  kNntpsWrongHost,   // the same CA, a certificate for inn_wrong_host_name() only
  kNntpsExpired,     // the same CA and names, a certificate that ran out a month ago
  kNntpsSelfSigned,  // a self-signed certificate for the loopback names
  kNoTls,            // plain, no certificate: STARTTLS draws 580
  kLogin,            // plain with STARTTLS; every command before AUTHINFO draws 480
  kLoginNntps,       // the same login, TLS from the first byte
};
uint16_t inn_reader_port(InnReader reader);

std::string inn_ca_file();                  // PEM of the private CA
std::string inn_self_signed_cert_file();    // PEM of kNntpsSelfSigned's certificate
// Its SHA-256 fingerprint as `openssl x509 -fingerprint -sha256` prints it
// after the "=": 32 upper-case hex pairs joined by colons.
std::string inn_self_signed_fingerprint();
std::string inn_wrong_host_name();  // the one name kNntpsWrongHost's certificate names

// The one login the login readers accept; the password is new at every
// start of the instance, so a search for it finds nothing by chance.
struct InnLogin {
  std::string user;
  std::string password;
};
InnLogin inn_login();

// Adds a group to the running instance (flag y, n or m); a test that needs
// articles of its own counted exactly makes a group for itself.
void inn_add_group(const std::string& name, char flag = 'y');

// A text no other test process, run or call meets: for Message-IDs and
// group names, since one instance serves every test of a build tree.
std::string inn_unique_token();

// Adds a group named "prefix." and a unique token (flag y) and returns its
// name: a test that has groups of its own shares no article numbers.
std::string inn_new_group(const std::string& prefix);

// Feeds `count` generated articles of about `size` bytes into `group`
// through the instance's fast loader. With `referred`, article n carries
// References: <rK@loader.kelvo.invalid> for a K from 1 to `referred`, and
// for an odd n > 1 then the Message-ID of article n-1.
void inn_load_articles(const std::string& group, int count, int size, int referred = 0);

struct InnReply {
  int code = 0;       // the status code, 0 when the status line had none
  std::string line;   // the status line without its CR LF
  std::string text;   // a multi-line block, dots undoubled, each line ending "\n"
};

// A reader connection; its greeting has been read.
struct InnConnection {
  InnConnection() = default;
  ~InnConnection();
  InnConnection(InnConnection&& other) noexcept;
  InnConnection& operator=(InnConnection&&) = delete;
  InnConnection(const InnConnection&) = delete;

  int fd = -1;
  InnReply greeting;
  std::string unread;  // bytes received beyond the last line handed out
};

InnConnection inn_connect();               // innd's port
InnConnection inn_connect(uint16_t port);  // a plain reader on another port

// Sends one command line and reads its reply, with the multi-line block
// when the reply code announces one for that command.
InnReply inn_command(InnConnection& connection, const std::string& command);

// Posts `article` (lines ending "\n" or "\r\n"; dots are doubled here) and
// returns the server's reply to the article, or the refusal of POST.
InnReply inn_post(InnConnection& connection, const std::string& article);

// One-shot forms on a connection of their own.
InnReply inn_post(const std::string& article);
InnReply inn_article(const std::string& message_id);  // "<...>"
InnReply inn_article(const std::string& group, long number);

// The articles the server holds in `group`, whole (LF-ended, dots
// undoubled), in number order; `last_number` gets the group's last number.
std::vector<std::string> inn_group_articles(const std::string& group, long* last_number = nullptr);

// The Message-IDs of the group's articles, in number order; none for an
// empty group.
std::vector<std::string> inn_group_message_ids(const std::string& group);

}  // namespace testing_support
