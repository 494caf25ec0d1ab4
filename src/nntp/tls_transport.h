// The TLS transport (OpenSSL): a NewsConnection whose bytes go through a
// TLS session over its TCP socket, for NNTPS and for STARTTLS. The server's
// certificate is always verified, its host name included; the trust comes
// from the system's store, from a file of certificates, or from the one
// certificate a SHA-256 fingerprint names. The socket is made non-blocking,
// and every wait inside the TLS protocol goes through transport_wait, so a
// time-out bounds TLS, its handshake included, as it bounds plain TCP.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "nntp/fingerprint.h"
#include "nntp/transport.h"

// What the server's certificate must satisfy.
struct TlsPolicy {
  std::string host;     // the name or IP address it must be made out to
  std::string ca_file;  // PEM certificates to trust instead of the system's store; empty: the store
  // When set, only the certificate with this fingerprint is taken; it needs
  // no issuer then (it may be self-signed), but its dates and its host name
  // are checked all the same.
  std::optional<Sha256Fingerprint> fingerprint;
};

// The trust settings, made once before the connection.
struct TlsClient;
struct TlsClientFree {
  void operator()(TlsClient* client) const;
};
using TlsClientHandle = std::unique_ptr<TlsClient, TlsClientFree>;

struct TlsClientSetup {
  TlsClientHandle client;  // none when `problem` says why
  std::string problem;     // a whole message line
};

// Fails when the CA file cannot be read or holds no certificate.
TlsClientSetup tls_client_new(const TlsPolicy& policy);

enum class TlsOutcome {
  kStarted,             // the connection speaks TLS now
  kCertificateRefused,  // the certificate failed a check
  kHandshakeFailed,     // the server broke off, or spoke no TLS we accept
  kTimedOut,            // the server let the time-out pass (reported; the
                        // connection is given up)
};

struct TlsStart {
  TlsOutcome outcome;
  // kStarted: the protocol and cipher ("TLSv1.3, TLS_AES_256_GCM_SHA384");
  // otherwise why, in OpenSSL's words (X509_verify_cert_error_string for a
  // certificate: "certificate has expired", "hostname mismatch", ...).
  std::string detail;
};

// Makes the connection a TLS connection: handshake and checks. Nothing may
// be unread in its receive buffer (bytes that came in the clear must not be
// taken for protected ones). On failure the connection stays what it was,
// for the caller to close.
TlsStart tls_start(NewsConnection& connection, const TlsClient& client);
