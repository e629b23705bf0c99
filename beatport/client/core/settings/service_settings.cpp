#include "beatport/client/core/settings/service_settings.h"

#include <cstdlib>

namespace beatport {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string defaultApiBaseUrl(std::int32_t kind) {
  if (auto setting = environment("TSO_BEATPORT_API_URL")) return *setting;
  if (isBeatsourceKind(kind)) {
    return isProductionKind(kind) ? "https://api.beatsource.com/v4" : "https://api.staging.beatsource.com/v4";
  }
  return isProductionKind(kind) ? "https://api.beatport.com/v4" : "https://api.staging.beatport.com/v4";
}

std::string defaultAuthBaseUrl(std::int32_t kind) {
  if (auto setting = authBaseUrlSetting()) return *setting;
  return isProductionKind(kind) ? "https://account.beatport.com" : "https://account.staging.beatport.com";
}

std::optional<std::string> authBaseUrlSetting() { return environment("TSO_BEATPORT_AUTH_URL"); }

std::optional<std::string> caBundleSetting() { return environment("TSO_BEATPORT_CA_BUNDLE"); }

ServiceCredentials credentialsFromEnvironment() {
  ServiceCredentials credentials;
  credentials.clientId = environment("TSO_BEATPORT_CLIENT_ID").value_or("");
  credentials.clientSecret = environment("TSO_BEATPORT_CLIENT_SECRET").value_or("");
  credentials.guestSecret = environment("TSO_BEATPORT_GUEST_SECRET").value_or("");
  return credentials;
}

}  // namespace beatport
