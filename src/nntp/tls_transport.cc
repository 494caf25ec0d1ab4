// The TLS transport over OpenSSL. Its socket is non-blocking: OpenSSL then
// reports every wait it needs as SSL_ERROR_WANT_READ or _WANT_WRITE, and
// the transport waits through transport_wait and tries again, so no read of
// half a record can block past the time-out.
#include "nntp/tls_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "nntp/socket.h"
#include "settings/report.h"

struct TlsClient {
  SSL_CTX* context = nullptr;
  TlsPolicy policy;
};

void TlsClientFree::operator()(TlsClient* client) const {
  SSL_CTX_free(client->context);
  delete client;
}

namespace {

// One TLS connection: NewsConnection::session of a connection whose
// transport is kTlsTransport.
struct TlsSession {
  SSL* ssl = nullptr;
  SSL_CTX* context = nullptr;  // a reference of the session's own
  int fd = -1;
  bool quick_ack = false;      // TCP_QUICKACK before every read of the socket
  const TlsPolicy* policy = nullptr;
  std::optional<Sha256Fingerprint> presented;  // of the server's certificate
  bool certificate_refused = false;            // the verification said no
  bool other_than_pinned = false;              // for this reason

  TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession() {
    SSL_free(ssl);
    SSL_CTX_free(context);
  }
};

TlsSession& session_of(const NewsConnection& connection) {
  return *static_cast<TlsSession*>(connection.session);
}

// The oldest error OpenSSL has queued, in its words; the queue is emptied.
std::string openssl_reason(const char* otherwise) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return otherwise;
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// ---- the socket under OpenSSL ----------------------------------------------
// A BIO of our own rather than OpenSSL's socket BIO: that one writes with
// write(2), which raises SIGPIPE when the server has closed the connection.

int bio_write(BIO* bio, const char* bytes, int length) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t sent;
  do {
    sent = send(session->fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int bio_read(BIO* bio, char* into, int size) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t received;
  do {
    if (session->quick_ack) socket_set_tcp_option(session->fd, TCP_QUICKACK);
    received = recv(session->fd, into, static_cast<size_t>(size), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(received);
}

long bio_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kelvo socket");
    BIO_meth_set_write(made, bio_write);
    BIO_meth_set_read(made, bio_read);
    BIO_meth_set_ctrl(made, bio_control);
    BIO_meth_set_create(made, bio_create);
    return made;
  }();
  return method;
}

// ---- waiting ----------------------------------------------------------------

bool is_wait(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

int wait_for(NewsConnection& connection, int error) {
  return transport_wait(connection,
                        error == SSL_ERROR_WANT_READ ? Readiness::kReadable : Readiness::kWritable);
}

// -1 for a failed TLS read or write, with errno telling why.
int report_failure(int error) {
  if (error == SSL_ERROR_SYSCALL) {
    ERR_clear_error();
    if (errno == 0) errno = ECONNRESET;
    return -1;
  }
  report_error("TLS error: " + openssl_reason("unknown"));
  errno = EPROTO;
  return -1;
}

// ---- the transport ------------------------------------------------------------

// A connection that was closed has no session left; what it is asked to do
// fails as on a closed socket.
bool is_closed(const NewsConnection& connection) {
  if (connection.session != nullptr) return false;
  errno = EBADF;
  return true;
}

ssize_t tls_receive(NewsConnection& connection, char* into, size_t size, Acknowledge acknowledge) {
  if (is_closed(connection)) return -1;
  TlsSession& session = session_of(connection);
  session.quick_ack = acknowledge == Acknowledge::kAtOnce;
  int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  for (;;) {
    ERR_clear_error();
    int received = SSL_read(session.ssl, into, want);
    if (received > 0) return received;
    int error = SSL_get_error(session.ssl, received);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (!is_wait(error)) return report_failure(error);
    if (int waited = wait_for(connection, error); waited != 0) return waited;
  }
}

int tls_send(NewsConnection& connection, const char* bytes, size_t length) {
  if (is_closed(connection)) return -1;
  TlsSession& session = session_of(connection);
  while (length > 0) {
    // After a wait the same bytes must be offered again.
    int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    ERR_clear_error();
    int sent = SSL_write(session.ssl, bytes, chunk);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    int error = SSL_get_error(session.ssl, sent);
    if (!is_wait(error)) return report_failure(error);
    if (wait_for(connection, error) != 0) return -1;
  }
  return 0;
}

void tls_close(NewsConnection& connection) {
  TlsSession* session = &session_of(connection);
  // The close notice goes out if the socket takes it at once; the server's
  // own is not waited for.
  SSL_shutdown(session->ssl);
  ERR_clear_error();
  close(session->fd);
  delete session;
}

size_t tls_pending(const NewsConnection& connection) {
  if (connection.session == nullptr) return 0;
  int pending = SSL_pending(session_of(connection).ssl);
  return pending > 0 ? static_cast<size_t>(pending) : 0;
}

constexpr Transport kTlsTransport = {tls_receive, tls_send, tls_close, tls_pending};

// ---- verification ---------------------------------------------------------------

Sha256Fingerprint certificate_fingerprint(X509* certificate) {
  Sha256Fingerprint fingerprint{};
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), fingerprint.data(), &length);
  return fingerprint;
}

// The failures a trusted fingerprint stands in for: the certificate has no
// issuer that is trusted. Dates and names are not among them.
bool is_trust_failure(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

// Called for every certificate of the chain, and again for every failure.
int verify_certificate(int preverified, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* session = static_cast<TlsSession*>(SSL_get_app_data(ssl));
  X509* server_certificate = X509_STORE_CTX_get0_cert(store);
  if (!session->presented && server_certificate != nullptr)
    session->presented = certificate_fingerprint(server_certificate);
  const std::optional<Sha256Fingerprint>& pinned = session->policy->fingerprint;
  bool is_pinned = pinned && session->presented == pinned;
  if (pinned && !is_pinned) {
    // A verified chain is refused all the same when a fingerprint names
    // another certificate.
    session->other_than_pinned = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  } else if (preverified || (is_pinned && is_trust_failure(X509_STORE_CTX_get_error(store)))) {
    return 1;
  }
  session->certificate_refused = true;
  return 0;
}

bool is_ip_address(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The name checks of RFC 6125, done by OpenSSL inside the verification.
void expect_host(SSL* ssl, const std::string& host) {
  if (is_ip_address(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    return;
  }
  SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  SSL_set1_host(ssl, host.c_str());
}

std::string presented_fingerprint(const TlsSession& session) {
  if (!session.presented) return "";
  return " (its SHA-256 fingerprint is " + fingerprint_format(*session.presented) + ")";
}

TlsStart refused_certificate(const TlsSession& session) {
  const char* reason = session.other_than_pinned
                           ? "it is not the certificate tlsfingerprint names"
                           : X509_verify_cert_error_string(SSL_get_verify_result(session.ssl));
  ERR_clear_error();
  return {TlsOutcome::kCertificateRefused, reason + presented_fingerprint(session)};
}

TlsStart failed_handshake(int error) {
  const char* otherwise = "the server closed the connection";
  if (error == SSL_ERROR_SYSCALL && errno != 0) otherwise = std::strerror(errno);
  return {TlsOutcome::kHandshakeFailed, openssl_reason(otherwise)};
}

TlsStart run_handshake(NewsConnection& connection, TlsSession& session) {
  for (;;) {
    ERR_clear_error();
    int done = SSL_connect(session.ssl);
    if (done == 1) return {TlsOutcome::kStarted, ""};
    int error = SSL_get_error(session.ssl, done);
    if (session.certificate_refused) return refused_certificate(session);
    if (!is_wait(error)) return failed_handshake(error);
    int waited = wait_for(connection, error);
    if (waited == kTimedOut) return {TlsOutcome::kTimedOut, ""};
    if (waited != 0)
      return {TlsOutcome::kHandshakeFailed, std::string("no answer: ") + std::strerror(errno)};
  }
}

std::unique_ptr<TlsSession> new_session(int fd, const TlsClient& client) {
  auto session = std::make_unique<TlsSession>();
  session->fd = fd;
  session->policy = &client.policy;
  session->ssl = SSL_new(client.context);
  if (session->ssl == nullptr) return nullptr;
  // A server that sends an article as many small records would otherwise
  // cost two receives a record (its header, then its body). What is read
  // ahead is only ever waited for after SSL_read asked for more, so the
  // records it holds are never overlooked by a poll of the socket.
  SSL_set_read_ahead(session->ssl, 1);
  SSL_CTX_up_ref(client.context);
  session->context = client.context;
  BIO* bio = BIO_new(socket_method());
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, session.get());
  SSL_set_bio(session->ssl, bio, bio);
  SSL_set_app_data(session->ssl, session.get());
  expect_host(session->ssl, client.policy.host);
  return session;
}

bool make_non_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string trust_problem(const TlsPolicy& policy, SSL_CTX* context) {
  ERR_clear_error();
  if (policy.ca_file.empty()) {
    if (SSL_CTX_set_default_verify_paths(context) == 1) return "";
    return "Couldn't load the system's trusted certificates: " + openssl_reason("unknown") + "\n";
  }
  if (access(policy.ca_file.c_str(), R_OK) != 0)
    return "Couldn't read the tlscafile " + policy.ca_file + ": " + std::strerror(errno) + "\n";
  if (SSL_CTX_load_verify_locations(context, policy.ca_file.c_str(), nullptr) == 1) return "";
  return "The tlscafile " + policy.ca_file + " holds no certificate OpenSSL can read: " +
         openssl_reason("unknown") + "\n";
}

}  // namespace

TlsClientSetup tls_client_new(const TlsPolicy& policy) {
  TlsClientHandle client(new TlsClient{nullptr, policy});
  client->context = SSL_CTX_new(TLS_client_method());
  if (client->context == nullptr)
    return {nullptr, "Couldn't set up TLS: " + openssl_reason("unknown") + "\n"};
  SSL_CTX_set_min_proto_version(client->context, TLS1_2_VERSION);
  // An end of the connection without TLS's close notice reads as an end:
  // every NNTP reply has an end mark of its own, so a cut shows anyway.
  SSL_CTX_set_options(client->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(client->context, SSL_VERIFY_PEER, verify_certificate);
  std::string problem = trust_problem(policy, client->context);
  if (!problem.empty()) return {nullptr, problem};
  return {std::move(client), ""};
}

TlsStart tls_start(NewsConnection& connection, const TlsClient& client) {
  if (connection.received.unread != 0)
    return {TlsOutcome::kHandshakeFailed, "the server sent more than its reply before TLS began"};
  std::unique_ptr<TlsSession> session = new_session(connection.fd, client);
  if (!session) return {TlsOutcome::kHandshakeFailed, openssl_reason("out of memory")};
  if (!make_non_blocking(connection.fd))
    return {TlsOutcome::kHandshakeFailed, std::string("fcntl: ") + std::strerror(errno)};
  TlsStart started = run_handshake(connection, *session);
  if (started.outcome != TlsOutcome::kStarted) return started;
  started.detail = std::string(SSL_get_version(session->ssl)) + ", " + SSL_get_cipher_name(session->ssl);
  connection.session = session.release();
  connection.transport = &kTlsTransport;
  return started;
}
