#pragma once
// The small state files of a data folder that hold a user id, a version, a token or an account
// record. Each is enciphered at rest with AES-256-GCM (a fresh 12-byte nonce per write, the 16-byte
// tag after the ciphertext) and stored as base64url text with "=" padding. The keys come from a
// random 32-byte secret kept in the data folder ("secret.key", mode 0600), through HKDF-SHA-256
// with the client's credentials, the device identifier and, for a user's files, the user id. A file
// that is missing, cut, written under another key or altered reads as empty.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace beatport {

inline constexpr const char* kFolderSecretName = "secret.key";

// A 32-byte key, cleared when it goes.
class StateKey {
 public:
  StateKey() { bytes_.fill(0); }
  ~StateKey();
  StateKey(const StateKey& other) = default;
  StateKey& operator=(const StateKey& other) = default;

  std::array<std::uint8_t, 32>& bytes() noexcept { return bytes_; }
  const std::array<std::uint8_t, 32>& bytes() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_;
};

// The data folder's secret: read, or made once (created exclusively, so two processes that start on
// a new folder together end up with the same secret). Empty when it can be neither read nor made.
std::optional<StateKey> loadFolderSecret(const std::string& dataFolder);

// The key of the data folder's own state files.
StateKey deriveClientKey(const StateKey& secret, std::string_view keyMaterial, std::string_view clientId,
                         std::string_view deviceId);
// The key of one user folder's state files.
StateKey deriveUserKey(const StateKey& secret, std::string_view keyMaterial, std::string_view clientId,
                       std::string_view deviceId, std::uint64_t userId);
// The key of an event file, from the creation time in its name (event files hold no secret).
StateKey deriveEventKey(std::uint64_t creationTime);

// The enciphered form of a text, and back (empty when the text does not decipher).
std::string encipherText(const StateKey& key, std::string_view plain);
std::optional<std::string> decipherText(const StateKey& key, std::string_view stored);

// Writes the enciphered text as the whole file (through a temporary file, mode 0600).
bool writeStateFile(const StateKey& key, const std::string& path, std::string_view text);
// The plain text up to its first zero byte; empty when the file is missing or does not decipher.
std::string readStateFile(const StateKey& key, const std::string& path);

// base64url with "=" padding, and its reading, which stops at the first "=" or foreign character.
std::string base64UrlEncode(std::string_view bytes);
std::string base64UrlDecode(std::string_view text);

}  // namespace beatport
