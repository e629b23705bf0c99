#include "beatport/client/core/settings/config.h"

#include <cctype>
#include <stdexcept>

#include "beatport/client/core/settings/service_settings.h"

namespace beatport {
namespace {

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

std::int64_t parseUnsigned32(const std::string& value) {
  std::size_t pos = 0;
  while (pos < value.size() && std::isspace(static_cast<unsigned char>(value[pos]))) ++pos;
  std::uint64_t number = 0;
  std::size_t digits = 0;
  while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
    number = number * 10 + static_cast<std::uint64_t>(value[pos] - '0');
    if (number > 4294967295ULL) throw std::out_of_range("Partner config number out of range");
    ++pos;
    ++digits;
  }
  if (digits == 0) throw std::invalid_argument("Partner config number is not a number");
  return static_cast<std::int64_t>(number);
}

}  // namespace

Config::Config() {
  keys_ = {{"client_version", kClientVersion},
           {"log_enable", kLogEnable},
           {"log_level", kLogLevel},
           {"api_url", kApiUrl},
           {"auth_api_url", kAuthApiUrl},
           {"use_ids", kUseIds},
           {"http_timeout", kHttpTimeout},
           {"http_low_speed_rate", kHttpLowSpeedRate},
           {"http_low_speed_timeout", kHttpLowSpeedTimeout},
           {"debug_networking", kDebugNetworking},
           {"max_concurrent_downloads", kMaxConcurrentDownloads},
           {"ca_bundle_path", kCaBundlePath},
           {"single_db_connection", kSingleDbConnection},
           {"device_name", kDeviceName},
           {"proactive_refresh", kProactiveRefresh},
           {"http_max_answer_bytes", kHttpMaxAnswerBytes}};
  levels_ = {{"off", 0}, {"critical", 1}, {"error", 2}, {"warning", 3}, {"info", 4}, {"debug", 5}, {"trace", 6}};
  storeDefaults();
}

Config::Config(std::int32_t kind, const PartnerValues& partner) : Config() {
  for (const auto& [key, value] : partner) {
    const auto found = keys_.find(key);
    if (found == keys_.end()) continue;
    applyPartnerValue(found->second, value);
  }
  applyBaseUrls(kind);
}

void Config::storeDefaults() {
  texts_[kClientVersion] = "0.0.0";
  booleans_[kLogEnable] = false;
  integers_[kLogLevel] = 1;
  integers_[kConsoleLevel] = 6;
  integers_[kFileLevel] = 6;
  integers_[kLogFileSize] = 1048576;
  integers_[kLogFileCount] = 1;
  texts_[kLogFileName] = "beatport.log";
  integers_[kCacheCapacity] = 20;
  integers_[kAnalyticsSleepMs] = 100;
  integers_[kStoreSizeLimit] = 52428800;
  texts_[kApiUrl] = "unset";
  texts_[kAuthApiUrl] = "unset";
  booleans_[kUseIds] = true;
  integers_[kHttpTimeout] = 600;
  integers_[kHttpLowSpeedRate] = 1000;
  integers_[kHttpLowSpeedTimeout] = 10;
  booleans_[kDebugNetworking] = false;
  integers_[kMaxConcurrentDownloads] = 4;
  texts_[kCaBundlePath] = "";
  booleans_[kSingleDbConnection] = false;
  texts_[kDeviceName] = "";
  booleans_[kProactiveRefresh] = true;
  // Far above any answer the services give (catalogue pages are a few hundred kilobytes).
  integers_[kHttpMaxAnswerBytes] = 16777216;
}

void Config::applyPartnerValue(int item, const std::string& value) {
  switch (item) {
    case kClientVersion:
    case kApiUrl:
    case kAuthApiUrl:
    case kCaBundlePath:
    case kDeviceName:
      texts_[item] = value;
      return;
    case kLogEnable:
    case kUseIds:
    case kDebugNetworking:
    case kSingleDbConnection:
    case kProactiveRefresh:
      if (value == "true") {
        booleans_[item] = true;
      } else if (value == "false") {
        booleans_[item] = false;
      } else {
        throw std::out_of_range("Partner config boolean not true or false");
      }
      return;
    case kLogLevel: {
      const auto level = levels_.find(value);
      if (level == levels_.end()) throw std::out_of_range("Partner config log level unknown");
      integers_[item] = level->second;
      return;
    }
    default:
      integers_[item] = parseUnsigned32(value);
      return;
  }
}

void Config::applyBaseUrls(std::int32_t kind) {
  if (isBeatsourceKind(kind)) {
    texts_[kApiUrl] = defaultApiBaseUrl(kind);
    if (texts_[kAuthApiUrl] == "unset") {
      if (auto setting = authBaseUrlSetting()) texts_[kAuthApiUrl] = *setting;
    }
  } else {
    if (texts_[kApiUrl] == "unset") texts_[kApiUrl] = defaultApiBaseUrl(kind);
    if (texts_[kAuthApiUrl] == "unset") {
      texts_[kAuthApiUrl] = booleans_[kUseIds] ? defaultAuthBaseUrl(kind) : texts_[kApiUrl];
    }
  }
  if (texts_[kCaBundlePath].empty()) {
    if (auto setting = caBundleSetting()) texts_[kCaBundlePath] = *setting;
  }
}

bool Config::getBool(int item) const {
  const auto found = booleans_.find(item);
  return found != booleans_.end() && found->second;
}

std::int64_t Config::getInt(int item) const {
  const auto found = integers_.find(item);
  return found != integers_.end() ? found->second : 0;
}

const char* Config::getCString(int item) const { return getString(item).c_str(); }

const std::string& Config::getString(int item) const {
  const auto found = texts_.find(item);
  return found != texts_.end() ? found->second : emptyText();
}

}  // namespace beatport
