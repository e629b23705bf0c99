#pragma once
// Where the client finds the services and its application credentials. The real services are the
// defaults; the environment points a client elsewhere (tests use a scripted server on 127.0.0.1):
//   TSO_BEATPORT_API_URL     API base URL, ending in "/v4" (every service kind)
//   TSO_BEATPORT_AUTH_URL    account service base URL (every service kind)
//   TSO_BEATPORT_CA_BUNDLE   certificate bundle file for TLS (empty: the system's)
//   TSO_BEATPORT_CLIENT_ID, TSO_BEATPORT_CLIENT_SECRET, TSO_BEATPORT_GUEST_SECRET
//                            the application's credentials; nothing is built in, and without a
//                            client id no client is made.
#include <cstdint>
#include <optional>
#include <string>

namespace beatport {

// Service kinds: 0 Beatport staging, 1 Beatport production, 2 Beatsource staging, 3 Beatsource production.
inline bool isBeatsourceKind(std::int32_t kind) noexcept { return kind == 2 || kind == 3; }
inline bool isProductionKind(std::int32_t kind) noexcept { return kind == 1 || kind == 3; }

// The API base URL of a kind: TSO_BEATPORT_API_URL when set, else the real service's.
std::string defaultApiBaseUrl(std::int32_t kind);
// The account base URL of a Beatport kind: TSO_BEATPORT_AUTH_URL when set, else the real service's.
std::string defaultAuthBaseUrl(std::int32_t kind);
// TSO_BEATPORT_AUTH_URL, which also gives the Beatsource kinds their account service.
std::optional<std::string> authBaseUrlSetting();
// TSO_BEATPORT_CA_BUNDLE when set.
std::optional<std::string> caBundleSetting();

struct ServiceCredentials {
  std::string clientId;      // TSO_BEATPORT_CLIENT_ID
  std::string clientSecret;  // TSO_BEATPORT_CLIENT_SECRET
  std::string guestSecret;   // TSO_BEATPORT_GUEST_SECRET
};
ServiceCredentials credentialsFromEnvironment();

}  // namespace beatport
