#include "lxdrv/TlsStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lxdrv/Identity.h"

namespace lxdrv {

// What the stream's BIO works on: the socket, and the records written since
// the last flush. The records of one write go out in one send (a 57 KiB
// packet is four records), and only what the socket does not take is kept.
// Bytes go through send with MSG_NOSIGNAL: a peer that left must never raise
// SIGPIPE in the program that loaded the driver.
struct Wire {
  int fd;
  std::vector<uint8_t> out;
  size_t sent = 0;  // of out, handed to the socket
  bool failed = false;
};

namespace {

Wire* WireOf(BIO* b) {
  return static_cast<Wire*>(BIO_get_data(b));
}

int BioWrite(BIO* b, const char* data, int n) {
  Wire* w = WireOf(b);
  if (w->failed) return -1;
  w->out.insert(w->out.end(), data, data + n);
  return n;
}

int BioRead(BIO* b, char* data, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r;
  do {
    r = recv(WireOf(b)->fd, data, size_t(n), MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
  return int(r);
}

// Hands what it can of the written records to the socket: true when none is
// left. A socket that failed keeps nothing.
bool Flush(Wire& w) {
  while (w.sent < w.out.size() && !w.failed) {
    ssize_t n =
        send(w.fd, w.out.data() + w.sent, w.out.size() - w.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      w.sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    w.failed = true;
  }
  if (w.sent == w.out.size() || w.failed) {
    w.out.clear();
    w.sent = 0;
  }
  return w.out.empty();
}

long BioCtrl(BIO* b, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) {
    Flush(*WireOf(b));
    return 1;
  }
  return 0;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumisend socket");
    if (!method) return;
    BIO_meth_set_write(method, BioWrite);
    BIO_meth_set_read(method, BioRead);
    BIO_meth_set_ctrl(method, BioCtrl);
  });
  return method;
}

int g_pinIndex = -1;

constexpr size_t kReadBuffer = 128 * 1024;

// Self-signed certificates throughout: the chain proves nothing, the key
// does (TLS makes the peer prove it holds it). A server takes any client;
// a client takes only the server of its pin.
int Verify(int, X509_STORE_CTX* store) {
  if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;
  SSL* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* pin = static_cast<const std::string*>(SSL_get_ex_data(ssl, g_pinIndex));
  if (!pin) return 1;
  return FingerprintOf(X509_STORE_CTX_get_current_cert(store)) == *pin ? 1 : 0;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::Make(std::shared_ptr<const Identity> identity,
                                             std::string& why) {
  static std::once_flag once;
  std::call_once(once,
                 [] { g_pinIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  bool ok = ctx && identity && g_pinIndex >= 0 && SocketMethod() &&
            SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_use_certificate(ctx, identity->Certificate()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, identity->Key()) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    why = "TLS cannot be set up";
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, Verify);
  // Every link is a new session: nothing to resume, no tickets to keep.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One receive takes several records, as one takes a whole packet without
  // TLS.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadBuffer);
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(identity), ctx));
}

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

TlsStream::TlsStream(std::shared_ptr<TlsContext> context, int fd, Role role, const std::string& pin)
    : context_(std::move(context)), pin_(pin) {
  wire_ = std::make_unique<Wire>(Wire{fd, {}, 0, false});
  ssl_ = SSL_new(context_->Get());
  BIO* bio = ssl_ ? BIO_new(SocketMethod()) : nullptr;
  if (!bio) {
    broken_ = true;
    return;
  }
  BIO_set_data(bio, wire_.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  if (role == Role::Client) {
    SSL_set_ex_data(ssl_, g_pinIndex, &pin_);
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
}

TlsStream::~TlsStream() {
  if (ssl_ && done_ && !broken_) {
    SSL_shutdown(ssl_);
    Flush(*wire_);
  }
  SSL_free(ssl_);
  ERR_clear_error();
}

bool TlsStream::OutPending() const {
  return wire_ && !wire_->out.empty() && !wire_->failed;
}

bool TlsStream::FlushOut() {
  if (!wire_) return true;
  const bool all = Flush(*wire_);
  if (wire_->failed) broken_ = true;
  return all;
}

int TlsStream::Handshake() {
  if (broken_) return -1;
  if (done_) return 1;
  wantsWrite_ = false;
  ERR_clear_error();
  // The handshake's own records first: nothing more comes before they are
  // out.
  if (!FlushOut()) {
    wantsWrite_ = !broken_;
    return broken_ ? -1 : 0;
  }
  const int r = SSL_do_handshake(ssl_);
  const bool flushed = FlushOut();
  if (broken_) return -1;
  if (!flushed) wantsWrite_ = true;
  if (r == 1) {
    X509* peer = SSL_get0_peer_certificate(ssl_);
    peerFingerprint_ = FingerprintOf(peer);
    peerName_ = CommonNameOf(peer);
    if (peerFingerprint_.empty() || (!pin_.empty() && peerFingerprint_ != pin_)) {
      mismatch_ = !pin_.empty();
      broken_ = true;
      return -1;
    }
    done_ = true;
    return 1;
  }
  const int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ) return 0;
  if (err == SSL_ERROR_WANT_WRITE) {
    wantsWrite_ = true;
    return 0;
  }
  if (SSL_get_verify_result(ssl_) != X509_V_OK ||
      ERR_GET_REASON(ERR_peek_error()) == SSL_R_CERTIFICATE_VERIFY_FAILED)
    mismatch_ = !pin_.empty();
  broken_ = true;
  ERR_clear_error();
  return -1;
}

ssize_t TlsStream::Failed(int result) {
  const int err = SSL_get_error(ssl_, result);
  ERR_clear_error();
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    wantsWrite_ = err == SSL_ERROR_WANT_WRITE;
    errno = EAGAIN;
    return -1;
  }
  if (err == SSL_ERROR_ZERO_RETURN) return 0;
  broken_ = true;
  errno = ECONNRESET;
  return -1;
}

ssize_t TlsStream::Read(uint8_t* to, size_t n) {
  if (!done_ || broken_) {
    errno = broken_ ? ECONNRESET : EAGAIN;
    return -1;
  }
  wantsWrite_ = false;
  // One call gives at most a record; the caller expects what it asked for
  // unless the socket is drained.
  size_t got = 0;
  while (got < n) {
    size_t one = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(ssl_, to + got, n - got, &one);
    if (r != 1) {
      if (got > 0) {
        ERR_clear_error();
        break;
      }
      return Failed(r);
    }
    got += one;
  }
  return ssize_t(got);
}

ssize_t TlsStream::Write(const uint8_t* from, size_t n) {
  if (!done_ || broken_) {
    errno = broken_ ? EPIPE : EAGAIN;
    return -1;
  }
  if (n == 0) return 0;
  wantsWrite_ = false;
  // Records not yet handed over go first; until they are, nothing more is
  // taken (the link keeps its bytes), so that what waits stays one write.
  if (!FlushOut()) {
    if (broken_) {
      errno = EPIPE;
      return -1;
    }
    wantsWrite_ = true;
    errno = EAGAIN;
    return -1;
  }
  size_t written = 0;
  ERR_clear_error();
  const int r = SSL_write_ex(ssl_, from, n, &written);
  if (r == 1) {
    // Taken whole: its records go out now as far as the socket takes them,
    // the rest at the next write or flush.
    FlushOut();
    if (broken_) {
      errno = EPIPE;
      return -1;
    }
    return ssize_t(written);
  }
  ssize_t f = Failed(r);
  if (f == 0) {
    errno = EPIPE;
    return -1;
  }
  if (errno == EAGAIN) wantsWrite_ = true;
  return f;
}

size_t TlsStream::Buffered() const {
  return done_ && ssl_ ? size_t(SSL_pending(ssl_)) : 0;
}

}  // namespace lxdrv
