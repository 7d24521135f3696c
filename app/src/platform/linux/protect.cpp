// AES-256-GCM with a random per-user key in ${XDG_DATA_HOME:-~/.local/share}/kavelnor-protect/key
// (folder 0700, file 0600). A protected blob is: version byte, 12-byte nonce, ciphertext, 16-byte tag.
#include "platform/protect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "platform/env.h"
#include "platform/native_path.h"

namespace kav::platform {
namespace {

constexpr unsigned char blob_version = 1;
constexpr std::size_t key_size = 32, nonce_size = 12, tag_size = 16;

struct Key {
  std::array<unsigned char, key_size> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::expected<void, std::string> read_key(const std::filesystem::path& path, Key& key) {
  // Without blocking: a pipe in the key's place is refused below, never waited on.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("key " + path_text(path)));
  struct stat st {};
  std::size_t got = 0;
  bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              static_cast<std::size_t>(st.st_size) == key_size;
  while (good && got < key_size) {
    ssize_t n = read(fd, key.bytes.data() + got, key_size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!good || got != key_size) return std::unexpected("key " + path_text(path) + " is not a 32-byte key of this user");
  return {};
}

// Makes the key the first time; two processes doing so at once end up with the same key, since
// only one link() of a finished temporary file can win.
std::expected<void, std::string> create_key(const std::filesystem::path& path, Key& key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("key folder: " + ec.message());
  if (chmod(path.parent_path().c_str(), 0700) != 0) return std::unexpected(errno_text("key folder"));
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key_size)) != 1) return std::unexpected("no random bytes");

  std::random_device rd;
  auto temp = path.parent_path() / path_from_text("key." + std::to_string(getpid()) + "." + std::to_string(rd()) + ".tmp");
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("key file"));
  bool written = write(fd, key.bytes.data(), key_size) == static_cast<ssize_t>(key_size) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    return std::unexpected("key file could not be written");
  }
  int linked = link(temp.c_str(), path.c_str());
  int link_error = errno;
  unlink(temp.c_str());
  if (linked == 0) return {};
  if (link_error == EEXIST) return read_key(path, key);
  errno = link_error;
  return std::unexpected(errno_text("key file"));
}

std::filesystem::path data_home() {
  auto xdg = env_var("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return path_from_text(*xdg);
  return home_dir() / ".local" / "share";
}

}  // namespace

std::filesystem::path protection_key_path() { return data_home() / "kavelnor-protect" / "key"; }

std::expected<std::string, std::string> protect_data(std::string_view plain, std::string_view label) {
  Key key;
  const auto path = protection_key_path();
  struct stat st {};
  bool missing = lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  auto have = missing ? create_key(path, key) : read_key(path, key);
  if (!have) return std::unexpected(have.error());

  std::string blob(1 + nonce_size + plain.size() + tag_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = blob_version;
  unsigned char* nonce = out + 1;
  if (RAND_bytes(nonce, static_cast<int>(nonce_size)) != 1) return std::unexpected("no random bytes");

  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()),
                        static_cast<int>(label.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + 1 + nonce_size, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    return std::unexpected("encryption failed");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out + 1 + nonce_size + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                          out + 1 + nonce_size + plain.size()) != 1)
    return std::unexpected("encryption failed");
  return blob;
}

std::expected<std::string, std::string> unprotect_data(std::string_view blob, std::string_view label) {
  if (blob.size() < 1 + nonce_size + tag_size || static_cast<unsigned char>(blob[0]) != blob_version)
    return std::unexpected("not protected data");
  Key key;
  if (auto have = read_key(protection_key_path(), key); !have) return std::unexpected(have.error());

  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t size = blob.size() - 1 - nonce_size - tag_size;
  std::string plain(size, '\0');
  unsigned char tag[tag_size];
  std::memcpy(tag, in + 1 + nonce_size + size, tag_size);

  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in + 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()),
                        static_cast<int>(label.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + 1 + nonce_size,
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected("the data is damaged or was protected for another user or label");
  }
  return plain;
}

}  // namespace kav::platform
