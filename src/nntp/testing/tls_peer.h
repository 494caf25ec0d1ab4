// The server end of a TLS connection for tests, on one end of a socketpair,
// with a certificate made in memory. Everything it writes is sealed into
// records first and then written to the socket as the test wants it: at
// once, or a few bytes at a time, or only in part, so a test can place TCP
// segment and TLS record boundaries where it likes.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <thread>

#include "nntp/fingerprint.h"

struct OpenSslFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A self-signed certificate with its key: EC P-256, the common name
// "localhost", subjectAltName DNS:localhost and IP:127.0.0.1.
struct TestCertificate {
  std::unique_ptr<X509, OpenSslFree> certificate;
  std::unique_ptr<EVP_PKEY, OpenSslFree> key;
  Sha256Fingerprint fingerprint;
};

// Valid from `from_days` to `until_days` days after now (negative: before).
TestCertificate test_certificate_make(int from_days = -1, int until_days = 30);
// The certificate in PEM, for a tlscafile.
std::string test_certificate_pem(const TestCertificate& certificate);

struct TlsPeer {
  int fd = -1;  // the socket, non-blocking
  std::unique_ptr<SSL_CTX, OpenSslFree> context;
  std::unique_ptr<SSL, OpenSslFree> ssl;
  BIO* sealed = nullptr;  // the SSL's write BIO: records not yet on the socket
  std::thread handshake;
  bool handshake_done = false;

  TlsPeer() = default;
  ~TlsPeer();  // closes the socket
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;
};

// Takes over `fd` and starts the server's handshake in a thread of its own.
void tls_peer_start(TlsPeer& peer, int fd, const TestCertificate& certificate);
// Waits for the handshake; true when it completed.
bool tls_peer_finish_handshake(TlsPeer& peer);

// Seals `bytes` into records of at most `record_size` bytes of text each
// and returns them as they would go on the wire.
std::string tls_peer_seal(TlsPeer& peer, const std::string& bytes, size_t record_size = 16384);
// Writes wire bytes to the socket, `piece` bytes per write with a short
// pause between writes.
void tls_peer_write(TlsPeer& peer, const std::string& wire, size_t piece = SIZE_MAX);
// seal, then write at once.
void tls_peer_send(TlsPeer& peer, const std::string& bytes, size_t record_size = 16384);
// Everything the client sends until it closes the connection.
std::string tls_peer_receive_all(TlsPeer& peer);
// Sends the close notice and closes the socket.
void tls_peer_close(TlsPeer& peer);
