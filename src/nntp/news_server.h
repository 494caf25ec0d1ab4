// How to reach the news server: the host, and the TLS and login settings of
// kelvo.cfg (tls, tlscafile, tlsfingerprint, authfile, authplain), and how
// long to wait for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nntp/fingerprint.h"
#include "nntp/news_host.h"
#include "settings/config.h"
#include "settings/run_options.h"

enum class TlsMode {
  kNone,      // tls no: plain TCP
  kImplicit,  // tls yes: TLS from the first byte (NNTPS)
  kStartTls,  // tls starttls: plain until STARTTLS, then TLS
};

struct ServerSecurity {
  TlsMode tls = TlsMode::kNone;
  std::string ca_file;   // certificates to trust instead of the system's; empty: the system's
  std::optional<Sha256Fingerprint> fingerprint;  // the one server certificate to take
  std::string authfile;  // the file with the login (passwd.nntp form); empty: no login
  bool plain_login = false;  // authplain yes: the password may go out without TLS
};

struct NewsServerSetting {
  std::optional<NewsHostSetting> host;  // news_host_setting
  ServerSecurity security;
  // The longest single wait for the server, the connect and the TLS
  // handshake included ("timeout", read with the gateway settings).
  int32_t timeout_seconds = kDefaultTimeoutSeconds;
  // Why the TLS and login keys cannot be used, as a whole message line;
  // empty when they can.
  std::string problem;
};

// The settings from the configuration, with the time-out the gateway
// settings took from it. Values are read without regard to case.
// tlscafile and tlsfingerprint without TLS are a problem: whoever set them
// meant the connection to be encrypted.
NewsServerSetting news_server_setting(const ConfigList& config, int32_t timeout_seconds);
