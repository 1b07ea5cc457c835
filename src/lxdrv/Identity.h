#pragma once
// This profile's identity on the network: a key pair and a self-signed
// certificate, made at first start and kept (mode 0600) in the data folder.
// Peers know it by its fingerprint, the SHA-256 of the public key (of the
// certificate's SubjectPublicKeyInfo), so that the certificate can carry the
// nickname of the day without the fingerprint changing.
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace lxdrv {

class Identity {
 public:
  // Loads key.pem and cert.pem from dir, making them first when neither is
  // there. The certificate names `nickname`; when the stored one names
  // another, a fresh one for the same key is used (not stored). nullptr on
  // failure, with a few words in why (never the key's bytes).
  static std::shared_ptr<Identity> LoadOrMake(const std::string& dir, const std::string& nickname,
                                              std::string& why);
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // 64 lower-case hex digits.
  const std::string& Fingerprint() const { return fingerprint_; }
  EVP_PKEY* Key() const { return key_; }
  X509* Certificate() const { return cert_; }

 private:
  Identity(EVP_PKEY* key, X509* cert);
  EVP_PKEY* key_;
  X509* cert_;
  std::string fingerprint_;
};

// The identity, loaded (or made) at its first use, so that a program that
// never meets a peer on the network never loads keys or the TLS library's
// tables. A failure is said once on standard error; network peers are then
// reached in plain OBEX only.
class IdentitySource {
 public:
  IdentitySource(std::string dir, std::string nickname)
      : dir_(std::move(dir)), nickname_(std::move(nickname)) {}
  // nullptr when it cannot be had.
  std::shared_ptr<const Identity> Get();

 private:
  std::string dir_;
  std::string nickname_;
  bool tried_ = false;
  std::shared_ptr<const Identity> identity_;
};

// The fingerprint of a certificate's public key; empty when it has none.
std::string FingerprintOf(X509* cert);
// The common name a certificate gives, as UTF-8; empty when it has none.
std::string CommonNameOf(X509* cert);
// True for 64 hex digits (either case).
bool IsFingerprint(const std::string& text);
// The six digits two users compare at a first contact: the same on both
// sides, whichever of the two fingerprints is whose.
std::string PairCode(const std::string& fingerprintA, const std::string& fingerprintB);

}  // namespace lxdrv
