// Saves a login into a data folder for tests of other deliverables (the engine's streaming bridge):
//   beatport_save_login <data folder> <user id> <refresh token> [<account answer as JSON>]
// The client id comes from TSO_BEATPORT_CLIENT_ID ("test-client" when unset).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "beatport-addon/sign-in/tests/saved_login.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: beatport_save_login <data folder> <user id> <refresh token> [<account JSON>]\n";
    return 2;
  }
  try {
    beatport::testing::SavedLogin login;
    login.userId = std::stoull(argv[2]);
    login.refreshToken = argv[3];
    if (argc == 5) login.account = nlohmann::json::parse(argv[4]);
    if (const char* id = std::getenv("TSO_BEATPORT_CLIENT_ID"); id != nullptr && *id != '\0') login.clientId = id;
    beatport::testing::saveLogin(argv[1], login);
  } catch (const std::exception& error) {
    std::cerr << "beatport_save_login: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
