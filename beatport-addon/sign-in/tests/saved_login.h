#pragma once
// Test-only: saves a user's login into a data folder exactly as a client's online sign-in leaves it
// (the last user, the version, the user's account answer, refresh token and account record), so that
// a client made on the folder later signs that user in with the refresh token, without the web
// sign-in. The keys follow the client id and the data folder's secret and device identifier, which
// are made when missing; clients of the same client id read the login.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace beatport::testing {

struct SavedLogin {
  std::uint64_t userId = 42;
  std::string refreshToken = "saved-refresh-token";
  // The account answer as the service gives it; its "id" must be userId.
  nlohmann::json account;
  std::string clientId = "test-client";
  std::int32_t kind = 1;
  // The library version the folder was last used with ("v.txt").
  std::string version = "v2.12.0";
};

// The account answer of a user with four decks who may keep ten tracks offline.
nlohmann::json savedAccount(std::uint64_t userId);

// Throws std::runtime_error when the files cannot be written.
void saveLogin(const std::string& dataFolder, const SavedLogin& login);

}  // namespace beatport::testing
