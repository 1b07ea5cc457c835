#pragma once
// TLS 1.3 over a connected non-blocking stream socket, both sides
// authenticated by certificate: the server takes any client's certificate
// and tells its fingerprint (who it is is for the program's user to decide);
// the client goes on only with the server whose fingerprint it was given.
// Reads and writes never block and answer as recv and send do, so that a
// link can use either.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace lxdrv {

class Identity;
struct Wire;

// One device's TLS settings: its identity, TLS 1.3 only, no session reuse.
class TlsContext {
 public:
  static std::shared_ptr<TlsContext> Make(std::shared_ptr<const Identity> identity,
                                          std::string& why);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  const Identity& Own() const { return *identity_; }
  SSL_CTX* Get() const { return ctx_; }

 private:
  TlsContext(std::shared_ptr<const Identity> identity, SSL_CTX* ctx)
      : identity_(std::move(identity)), ctx_(ctx) {}
  std::shared_ptr<const Identity> identity_;
  SSL_CTX* ctx_;
};

class TlsStream {
 public:
  enum class Role { Client, Server };

  // A client's pin is the fingerprint the server must have. The descriptor
  // stays the caller's.
  TlsStream(std::shared_ptr<TlsContext> context, int fd, Role role, const std::string& pin = {});
  // Says the end of the stream to the peer, if the socket takes it now.
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // 1 once both sides are authenticated, 0 while it goes on, -1 failed.
  int Handshake();
  // The last call stopped until the socket can take more.
  bool WantsWrite() const { return wantsWrite_; }
  // Failed because the server was not the one pinned.
  bool Mismatch() const { return mismatch_; }
  // The stream is broken: nothing more goes either way.
  bool Failed() const { return broken_; }

  // As recv and send with MSG_DONTWAIT: the bytes moved (a read fills `to`
  // unless the socket holds no more just now), 0 when the peer ended the
  // stream (reading), -1 with errno EAGAIN to wait, another errno for a
  // broken stream.
  ssize_t Read(uint8_t* to, size_t n);
  ssize_t Write(const uint8_t* from, size_t n);
  // Decrypted bytes held that no socket readiness will announce.
  size_t Buffered() const;
  // Records of a write the socket has not taken yet; FlushOut hands over
  // what it takes now (true when nothing is left).
  bool OutPending() const;
  bool FlushOut();

  // After the handshake: the peer's fingerprint and the name its
  // certificate gives.
  const std::string& PeerFingerprint() const { return peerFingerprint_; }
  const std::string& PeerName() const { return peerName_; }

 private:
  ssize_t Failed(int result);

  std::shared_ptr<TlsContext> context_;
  std::unique_ptr<Wire> wire_;
  SSL* ssl_ = nullptr;
  std::string pin_;
  bool done_ = false;
  bool wantsWrite_ = false;
  bool mismatch_ = false;
  bool broken_ = false;
  std::string peerFingerprint_;
  std::string peerName_;
};

}  // namespace lxdrv
