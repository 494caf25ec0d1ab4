/*
 * Acts as a TLS server inside a test and lets the test decide how its records reach the socket.
 * The SSL reads straight from the socket but writes into a memory BIO, from which take_sealed
 * fetches finished records for tls_peer_write to send whole or in pieces. The handshake runs in
 * its own thread on the same SSL, so tls_peer_finish_handshake has to come before sealing,
 * receiving or closing. The certificate is built and signed in memory, and its PEM text or
 * fingerprint can be given to the client as its trust.
 */
#include "nntp/testing/tls_peer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

constexpr int kWaitMilliseconds = 10000;
// A long, so that a product with an int number of days is computed in long; 30 days give 2592000
// seconds.
constexpr long kSecondsPerDay = 24 * 60 * 60;

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject, as it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("test certificate: bad extension");
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

bool wait_socket(int fd, short events) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, kWaitMilliseconds) == 1;
}

// Takes the records the SSL has sealed since the last call.
std::string take_sealed(TlsPeer& peer) {
  std::string wire(BIO_ctrl_pending(peer.sealed), '\0');
  if (!wire.empty()) BIO_read(peer.sealed, wire.data(), static_cast<int>(wire.size()));
  return wire;
}

// Runs an SSL operation until it gets on, writing what it seals and
// waiting for the socket as it asks; its last result.
template <typename Operation>
int drive(TlsPeer& peer, Operation operation) {
  for (;;) {
    int result = operation();
    // Sealed bytes must go out before any wait: the client may need them to answer, and both ends
    // would otherwise wait for each other. This also sends the last records of an operation that
    // succeeded.
    tls_peer_write(peer, take_sealed(peer));
    if (result > 0) return result;
    int error = SSL_get_error(peer.ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ && wait_socket(peer.fd, POLLIN)) continue;
    if (error == SSL_ERROR_WANT_WRITE) continue;
    return result;
  }
}

}  // namespace

TestCertificate test_certificate_make(int from_days, int until_days) {
  TestCertificate made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  if (!made.key || !certificate) throw std::runtime_error("test certificate: out of memory");
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(certificate, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), from_days * kSecondsPerDay);
  X509_gmtime_adj(X509_getm_notAfter(certificate), until_days * kSecondsPerDay);
  X509_set_pubkey(certificate, made.key.get());
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate self-signed.
  X509_set_issuer_name(certificate, name);
  add_extension(certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  // Signing comes after every field and extension is set, since the signature covers them; the
  // fingerprint comes later still, since it covers the signature too.
  if (X509_sign(certificate, made.key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("test certificate: cannot sign");
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), made.fingerprint.data(), &length);
  return made;
}

std::string test_certificate_pem(const TestCertificate& certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, certificate.certificate.get());
  char* data = nullptr;
  long length = BIO_get_mem_data(memory, &data);
  // `data` points into the BIO's own memory, so it is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(memory);
  return pem;
}

TlsPeer::~TlsPeer() {
  // The thread uses the socket and the SSL, so it has to end before either goes away; destroying a
  // joinable std::thread would also terminate the program.
  if (handshake.joinable()) handshake.join();
  if (fd >= 0) close(fd);
}

void tls_peer_start(TlsPeer& peer, int fd, const TestCertificate& certificate) {
  peer.fd = fd;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  peer.context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate(peer.context.get(), certificate.certificate.get());
  SSL_CTX_use_PrivateKey(peer.context.get(), certificate.key.get());
  peer.ssl.reset(SSL_new(peer.context.get()));
  peer.sealed = BIO_new(BIO_s_mem());
  // The SSL now owns both BIOs, so `sealed` is never freed separately. BIO_NOCLOSE leaves closing
  // the socket to TlsPeer.
  SSL_set_bio(peer.ssl.get(), BIO_new_socket(fd, BIO_NOCLOSE), peer.sealed);
  peer.handshake = std::thread([&peer] {
    peer.handshake_done = drive(peer, [&peer] { return SSL_accept(peer.ssl.get()); }) == 1;
  });
}

bool tls_peer_finish_handshake(TlsPeer& peer) {
  if (peer.handshake.joinable()) peer.handshake.join();
  return peer.handshake_done;
}

std::string tls_peer_seal(TlsPeer& peer, const std::string& bytes, size_t record_size) {
  // Ten bytes with a record_size of 4 become records of 4, 4 and 2 bytes. record_size must be
  // above 0.
  for (size_t at = 0; at < bytes.size(); at += record_size) {
    size_t length = std::min(record_size, bytes.size() - at);
    if (SSL_write(peer.ssl.get(), bytes.data() + at, static_cast<int>(length)) <= 0)
      throw std::runtime_error("test peer: SSL_write failed");
  }
  return take_sealed(peer);
}

void tls_peer_write(TlsPeer& peer, const std::string& wire, size_t piece) {
  for (size_t at = 0; at < wire.size();) {
    size_t length = std::min(piece, wire.size() - at);
    ssize_t written = send(peer.fd, wire.data() + at, length, MSG_NOSIGNAL);
    if (written < 0 && (errno == EAGAIN || errno == EINTR) && wait_socket(peer.fd, POLLOUT)) continue;
    if (written <= 0) return;  // the client has gone; what it got is what it got
    at += static_cast<size_t>(written);
    // The pause makes it likelier that the client receives the pieces one by one.
    if (piece != SIZE_MAX) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void tls_peer_send(TlsPeer& peer, const std::string& bytes, size_t record_size) {
  tls_peer_write(peer, tls_peer_seal(peer, bytes, record_size));
}

std::string tls_peer_receive_all(TlsPeer& peer) {
  std::string received;
  char chunk[16384];
  for (;;) {
    int n = drive(peer, [&] { return SSL_read(peer.ssl.get(), chunk, sizeof chunk); });
    // Ends on the client's close notice, on a lost connection, or when a wait in drive runs out.
    if (n <= 0) return received;
    received.append(chunk, static_cast<size_t>(n));
  }
}

void tls_peer_close(TlsPeer& peer) {
  // The close notice lands in the memory BIO first, so it has to be written out before the socket
  // is closed.
  SSL_shutdown(peer.ssl.get());
  tls_peer_write(peer, take_sealed(peer));
  close(peer.fd);
  // Keeps the destructor from closing a descriptor number that may belong to another file by then.
  peer.fd = -1;
}
