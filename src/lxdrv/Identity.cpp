/*
 * Gives a profile a lasting identity: a P-256 key and a self-signed certificate, kept as two PEM
 * files and turned into a fingerprint. LoadOrMake reads the key or makes it, then fits a
 * certificate to it, so the key alone decides the fingerprint and the certificate can be replaced
 * around it. IdentitySource puts this work off until the first Get and keeps the outcome.
 * FingerprintOf, CommonNameOf and PairCode depend on their arguments alone, so they serve for a
 * peer's certificate as well as for this one.
 */
#include "lxdrv/Identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Paths.h"

namespace lxdrv {

namespace {

constexpr const char* kKeyFile = "key.pem";
constexpr const char* kCertFile = "cert.pem";
constexpr long kValidDays = 36500;  // a pin, not a date, says who a peer is

// Two digits a byte, high half first: 0xA7 gives "a7".
std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file's bytes, when it is a regular file of this user that nobody else
// may read or write; 1: it does not exist, -1: refused or unreadable.
int ReadPrivate(const std::string& path, std::string& out, std::string& why) {
  // With O_NOFOLLOW a symbolic link as the last path component fails with ELOOP, which counts as
  // refused (-1) and not as missing (1), so no new key is made on its account.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    why = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Checked on the open descriptor, so the file judged is the file read, even if the path is
  // replaced meanwhile. The mask covers group and others: 0600 & 077 is 0 and passes, 0640 & 077
  // is 040 and is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    why = path + " must be a file of this user with mode 0600";
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fd);
  if (n < 0) {
    why = path + ": cannot be read";
    return -1;
  }
  return 0;
}

// Writes text as path, mode 0600, unless path exists already (another
// process of this profile made it first): true when path holds a file now.
bool WriteNew(const std::string& path, const std::string& text) {
  // The process id keeps two processes starting together from writing the same temporary file.
  std::string tmp = path + ".new." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // A short write counts as failure, and the data is synced before the file gets its final name,
  // so path does not come to name half a key.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  close(fd);
  // Unlike rename, link does not replace an existing file: whoever comes first wins. EEXIST
  // therefore counts as success, but the file may then hold other text than ours.
  if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(tmp.c_str());
  return ok;
}

// Runs one of the two writers below into a memory BIO and returns the text, empty on failure. The
// bytes belong to the BIO, so they are copied before it is freed.
std::string Pem(int (*write)(BIO*, void*), void* what) {
  BIO* mem = BIO_new(BIO_s_mem());
  std::string out;
  if (mem && write(mem, what) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    out.assign(p, size_t(n));
  }
  BIO_free(mem);
  return out;
}

// No cipher is given, so the PEM text carries the key without a passphrase.
int WriteKey(BIO* b, void* k) {
  return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                  nullptr);
}
int WriteCert(BIO* b, void* c) {
  return PEM_write_bio_X509(b, static_cast<X509*>(c));
}

// The BIO reads pem's own memory, which must stay in place until the parse is over. The caller
// owns the key returned; null means the text held none.
EVP_PKEY* KeyFrom(const std::string& pem) {
  BIO* mem = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY* k = mem ? PEM_read_bio_PrivateKey(mem, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(mem);
  return k;
}

X509* CertFrom(const std::string& pem) {
  BIO* mem = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* c = mem ? PEM_read_bio_X509(mem, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(mem);
  return c;
}

// Builds a certificate for key, signed with that same key; the caller owns it, and null means some
// step failed. Once ok is false the later steps are skipped.
X509* MakeCertificate(EVP_PKEY* key, const std::string& nickname) {
  X509* c = X509_new();
  if (!c) return nullptr;
  unsigned char serial[16];
  bool ok = RAND_bytes(serial, sizeof serial) == 1;
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
  // Version 2 is how X.509 encodes v3. The validity starts 86400 seconds, one day, in the past, so
  // a peer whose clock runs a little behind does not find it not yet valid.
  ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c)) && X509_set_version(c, 2) &&
       X509_gmtime_adj(X509_getm_notBefore(c), -86400) &&
       X509_time_adj_ex(X509_getm_notAfter(c), kValidDays, 0, nullptr) && X509_set_pubkey(c, key);
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(c);
  // This fallback must equal the one LoadOrMake compares with, or a profile without a nickname
  // would get a new certificate at each load.
  const std::string cn = nickname.empty() ? std::string("Lumisend") : nickname;
  // Issuer equals subject, which makes it self-signed. Signing comes last because the signature
  // covers the fields set before it.
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(cn.data()), int(cn.size()),
                                  -1, 0) &&
       X509_set_issuer_name(c, name) && X509_sign(c, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(c);
    return nullptr;
  }
  return c;
}

}  // namespace

// Takes over both pointers; the destructor frees them.
Identity::Identity(EVP_PKEY* key, X509* cert)
    : key_(key), cert_(cert), fingerprint_(FingerprintOf(cert)) {}

Identity::~Identity() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::shared_ptr<Identity> Identity::LoadOrMake(const std::string& dir, const std::string& nickname,
                                               std::string& why) {
  // The library's tables of error texts are never shown: the driver says
  // what failed in its own words. Not loading them keeps a few thousand
  // allocations out of every process that loads the driver.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
  if (!lumi::paths::EnsureDir(dir, 0700)) {
    why = dir + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string keyPath = dir + "/" + kKeyFile;
  const std::string certPath = dir + "/" + kCertFile;
  std::string pem;
  int r = ReadPrivate(keyPath, pem, why);
  if (r < 0) return nullptr;
  if (r == 1) {
    EVP_PKEY* fresh = EVP_EC_gen("P-256");
    pem = fresh ? Pem(WriteKey, fresh) : std::string();
    EVP_PKEY_free(fresh);
    if (pem.empty() || !WriteNew(keyPath, pem)) {
      why = keyPath + ": cannot be made";
      return nullptr;
    }
    // ReadPrivate appends, so the text is emptied first. The key is read back because another
    // process may have won in WriteNew, and both must end up with the same one.
    pem.clear();
    if (ReadPrivate(keyPath, pem, why) != 0) return nullptr;
  }
  EVP_PKEY* key = KeyFrom(pem);
  // Wipes the key's text from memory once it is parsed, also when parsing failed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key) {
    why = keyPath + ": not a private key";
    return nullptr;
  }
  std::string certPem;
  X509* cert = nullptr;
  // A certificate that is missing, refused or unreadable is no error, unlike a key: another can be
  // made without changing the fingerprint.
  if (ReadPrivate(certPath, certPem, why) == 0) cert = CertFrom(certPem);
  // A certificate of another key, or none: one is made for this key.
  if (cert && X509_check_private_key(cert, key) != 1) {
    X509_free(cert);
    cert = nullptr;
  }
  if (!cert) {
    cert = MakeCertificate(key, nickname);
    // The result of the write is not needed, as the certificate in memory serves this run.
    if (cert) WriteNew(certPath, Pem(WriteCert, cert));
  } else if (CommonNameOf(cert) != (nickname.empty() ? "Lumisend" : nickname)) {
    // If the renamed certificate cannot be made, the one with the old name stays in use.
    X509* renamed = MakeCertificate(key, nickname);
    if (renamed) {
      X509_free(cert);
      cert = renamed;
    }
  }
  if (!cert) {
    EVP_PKEY_free(key);
    why = "no certificate can be made";
    return nullptr;
  }
  why.clear();
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Identity>(new Identity(key, cert));
}

std::shared_ptr<const Identity> IdentitySource::Get() {
  if (tried_) return identity_;
  // Set before the attempt, so a failure is kept too and later calls return null without trying
  // again.
  tried_ = true;
  std::string why;
  identity_ = Identity::LoadOrMake(dir_, nickname_, why);
  // Shared by all sources in the process, so the message appears once however many of them fail.
  static std::atomic<bool> said{false};
  if (!identity_ && !said.exchange(true))
    std::fprintf(stderr, "lxdrv: no identity (%s): nothing is encrypted\n", why.c_str());
  return identity_;
}

std::string FingerprintOf(X509* cert) {
  if (!cert) return {};
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, which OPENSSL_free releases below. The hash
  // covers the encoded key with its algorithm, not the name or dates: 32 bytes, hence 64 digits.
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (n <= 0) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = EVP_Digest(der, size_t(n), md, &len, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  return ok ? Hex(md, len) : std::string();
}

std::string CommonNameOf(X509* cert) {
  if (!cert) return {};
  X509_NAME* name = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return {};
  unsigned char* utf8 = nullptr;
  // Converts whichever string type the certificate uses into a new UTF-8 buffer; the length is
  // passed on, so a zero byte inside does not cut the name.
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), size_t(n));
  OPENSSL_free(utf8);
  return out;
}

bool IsFingerprint(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string PairCode(const std::string& fingerprintA, const std::string& fingerprintB) {
  std::string a = Lower(fingerprintA), b = Lower(fingerprintB);
  // Sorting after lowering the case gives both sides the same text to hash, whichever order or
  // case they pass.
  if (b < a) std::swap(a, b);
  const std::string both = a + ":" + b;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(both.data(), both.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  // The first four digest bytes as a big-endian number, cut to its last six decimal digits: 00 0F
  // 42 41 is 1000001, which gives "000001". The zero padding keeps the length at six.
  const uint32_t v = uint32_t(md[0]) << 24 | uint32_t(md[1]) << 16 | uint32_t(md[2]) << 8 | md[3];
  char out[8];
  std::snprintf(out, sizeof out, "%06u", unsigned(v % 1000000u));
  return out;
}

}  // namespace lxdrv
