/*
 * Stores small texts as enciphered files and derives the keys for them. A random secret kept in
 * the data folder feeds HKDF, which gives separate keys per client and per user; event keys come
 * from a creation time instead. Writing runs text through AES-256-GCM and base64url into a private
 * file, and reading reverses this. The key must be derived from the same inputs both times, or the
 * tag check fails and the reader gets an empty string.
 */
#include "beatport/client/store/state_files.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "beatport/client/core/sign_in/random_text.h"
#include "beatport/client/core/support/file_system.h"
#include "common/atomic-file/atomic_file.h"

namespace beatport {
namespace {

// Stored layout before base64url: nonce, ciphertext, tag. A 5-byte text gives 12 + 5 + 16 = 33
// bytes, which become 44 characters.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet, so the two must change together: 'b' gives 27, '0' gives 52, and -1 marks
// a character outside it.
int alphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Frees the context on every way out, including the throw in encipherText; freeing null is
// harmless.
struct CipherContext {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// The digest, salt, key and info must all be set before EVP_PKEY_derive, and the && chain stops at
// the first failure. The output length is the size of the key's own buffer.
StateKey hkdf(const StateKey& secret, std::string_view salt, std::string_view info) {
  StateKey key;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::size_t length = key.bytes().size();
  const bool ok = context != nullptr && EVP_PKEY_derive_init(context) > 0 &&
                  EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_salt(context, reinterpret_cast<const unsigned char*>(salt.data()),
                                              static_cast<int>(salt.size())) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_key(context, secret.bytes().data(), static_cast<int>(secret.bytes().size())) > 0 &&
                  EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(info.data()),
                                              static_cast<int>(info.size())) > 0 &&
                  EVP_PKEY_derive(context, key.bytes().data(), &length) > 0;
  // Freed before the check so that the throw does not leak it.
  EVP_PKEY_CTX_free(context);
  if (!ok) throw std::runtime_error("Failed to derive a state key.");
  return key;
}

// The zero byte before each part keeps the boundaries visible: "ab","c" and "a","bc" would
// otherwise give the same info and so the same key. Changing the purpose text or the order of the
// parts makes existing files undecipherable.
std::string infoOf(std::string_view purpose, std::initializer_list<std::string_view> parts) {
  std::string info(purpose);
  for (const std::string_view part : parts) {
    info.push_back('\0');
    info.append(part);
  }
  return info;
}

// Commit step for a file that must not overwrite another: link fails with EEXIST when the target
// exists, where a rename would replace it. On success the temporary name is dropped and the target
// name keeps the data.
bool linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

// Accepts exactly 32 bytes; a shorter or longer file counts as no secret. The read buffer is wiped
// on both paths, so only the StateKey still holds the bytes.
std::optional<StateKey> readSecret(const std::string& path) {
  auto bytes = readWholeFile(path);
  if (!bytes || bytes->size() != 32) {
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return std::nullopt;
  }
  StateKey secret;
  std::copy(bytes->begin(), bytes->end(), secret.bytes().begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return secret;
}

}  // namespace

// OPENSSL_cleanse is used because a plain memset just before destruction may be optimised away.
StateKey::~StateKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

// Returns the existing secret or makes one. Replacing a secret changes every client and user key
// derived from it, so files written under the old one no longer decipher. Empty means that no
// secret could be read or stored.
std::optional<StateKey> loadFolderSecret(const std::string& dataFolder) {
  const std::string path = joinPath(dataFolder, kFolderSecretName);
  if (auto secret = readSecret(path)) return secret;
  // Decides how the new file is committed: over an unusable file, or only if the name is still
  // free.
  const bool present = isRegularFile(path);
  try {
    StateKey secret;
    randomBytes(secret.bytes().data(), secret.bytes().size());
    tessaro::files::AtomicFile file(path);
    ::fchmod(::fileno(file.stream()), 0600);
    // The mode is narrowed before the secret is written, not afterwards, so that the bytes do not
    // first sit in a file with wider permissions.
    file.write(std::string_view(reinterpret_cast<const char*>(secret.bytes().data()), secret.bytes().size()));
    if (present) {
      file.commit();  // an unusable secret is replaced
      return secret;
    }
    try {
      file.commit(linkWithoutReplacing);
      return secret;
    } catch (const tessaro::files::AtomicWriteError& error) {
      // Only "file exists" means that another process won the race; its secret is then read below,
      // so that both processes derive the same keys.
      if (error.code() != std::errc::file_exists) return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return readSecret(path);  // another process made it first
}

StateKey deriveClientKey(const StateKey& secret, std::string_view keyMaterial, std::string_view clientId,
                         std::string_view deviceId) {
  return hkdf(secret, keyMaterial, infoOf("tessaro beatport client state", {clientId, deviceId}));
}

StateKey deriveUserKey(const StateKey& secret, std::string_view keyMaterial, std::string_view clientId,
                       std::string_view deviceId, std::uint64_t userId) {
  // A named local, because the info parts are views and need the digits to outlive the call.
  const std::string user = std::to_string(userId);
  return hkdf(secret, keyMaterial, infoOf("tessaro beatport user state", {clientId, deviceId, user}));
}

// Depends on the creation time alone, so the sender can rebuild the key from the number in the
// file name.
StateKey deriveEventKey(std::uint64_t creationTime) {
  StateKey base;  // all zeros: event files are only kept apart from other files, not kept secret
  return hkdf(base, "", infoOf("tessaro beatport event", {std::to_string(creationTime)}));
}

std::string encipherText(const StateKey& key, std::string_view plain) {
  std::vector<unsigned char> out(kNonceBytes + plain.size() + kTagBytes);
  // Every call draws a new nonce, since GCM breaks down when one key meets the same nonce twice.
  // It is stored in front because deciphering needs it.
  randomBytes(out.data(), kNonceBytes);
  CipherContext cipher;
  int length = 0;
  int finalLength = 0;
  // The cipher is chosen first, then the nonce length, and only then are key and nonce set, as the
  // length must be known by that time. GCM adds no padding, so the tag starts right after
  // plain.size() bytes.
  if (cipher.context == nullptr ||
      EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, key.bytes().data(), out.data()) != 1 ||
      EVP_EncryptUpdate(cipher.context, out.data() + kNonceBytes, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(cipher.context, out.data() + kNonceBytes + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + plain.size()) != 1) {
    throw std::runtime_error("Failed to encipher a state file.");
  }
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

// Gives the text only if the tag matches; a wrong key, changed bytes or cut input all give an
// empty optional.
std::optional<std::string> decipherText(const StateKey& key, std::string_view stored) {
  const std::string bytes = base64UrlDecode(stored);
  // Without this check the subtraction below would wrap around. Exactly 28 bytes is valid and
  // means an empty text.
  if (bytes.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t cipherBytes = bytes.size() - kNonceBytes - kTagBytes;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string plain(cipherBytes, '\0');
  CipherContext cipher;
  int length = 0;
  int finalLength = 0;
  std::array<unsigned char, kTagBytes> tag{};
  std::copy(data + kNonceBytes + cipherBytes, data + bytes.size(), tag.begin());
  if (cipher.context == nullptr ||
      EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, key.bytes().data(), data) != 1 ||
      EVP_DecryptUpdate(cipher.context, reinterpret_cast<unsigned char*>(plain.data()), &length, data + kNonceBytes,
                        static_cast<int>(cipherBytes)) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.context, reinterpret_cast<unsigned char*>(plain.data()) + length, &finalLength) != 1) {
    // DecryptUpdate writes output before the tag has been checked, so on failure the unverified
    // text is wiped and not returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// Turns an exception from enciphering or writing into false, so callers have one result to test.
bool writeStateFile(const StateKey& key, const std::string& path, std::string_view text) {
  try {
    return writePrivateFile(path, encipherText(key, text));
  } catch (const std::exception&) {
    return false;
  }
}

// An absent file, an empty one, a failed decipherment and a stored empty text all return "", so
// callers cannot tell them apart.
std::string readStateFile(const StateKey& key, const std::string& path) {
  const auto stored = readWholeFile(path);
  if (!stored || stored->empty()) return {};
  auto plain = decipherText(key, *stored);
  if (!plain) return {};
  // The text ends at its first zero byte; whatever follows is dropped.
  const std::size_t zero = plain->find('\0');
  if (zero != std::string::npos) plain->resize(zero);
  return *plain;
}

std::string base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast to unsigned char keeps bytes above 127 from being sign-extended into the neighbouring
  // bits.
  const auto at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(kAlphabet[(value >> 6) & 63]);
    out.push_back(kAlphabet[value & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two characters and two bytes fill three, padded to four: 0xFF gives "_w==", and
  // 0xFF 0xFF gives "__8=".
  if (rest == 1) {
    const unsigned value = at(i) << 16;
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const unsigned value = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(kAlphabet[(value >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// Collects 6 bits per character and emits 3 bytes for every 4 characters. It reports no error:
// text after a foreign character is ignored, and decipherText then notices the loss by length or
// tag.
std::string base64UrlDecode(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int count = 0;
  for (const char c : text) {
    const int index = alphabetIndex(c);
    if (index < 0) break;  // "=" or any foreign character ends the text
    value = (value << 6) | static_cast<unsigned>(index);
    if (++count == 4) {
      out.push_back(static_cast<char>((value >> 16) & 0xFF));
      out.push_back(static_cast<char>((value >> 8) & 0xFF));
      out.push_back(static_cast<char>(value & 0xFF));
      value = 0;
      count = 0;
    }
  }
  // Two left-over characters hold 12 bits, of which the low 4 are filler: "_w" gives 63 * 64 + 48
  // = 4080, and 4080 >> 4 = 255. Three hold 18 bits with 2 of filler; a single one is too short
  // for a byte and is dropped.
  if (count == 2) {
    out.push_back(static_cast<char>((value >> 4) & 0xFF));
  } else if (count == 3) {
    out.push_back(static_cast<char>((value >> 10) & 0xFF));
    out.push_back(static_cast<char>((value >> 2) & 0xFF));
  }
  return out;
}

}  // namespace beatport
