#pragma once
// The configuration of one client: every item has a default, partner keys override some of them,
// and the service kind settles the base URLs.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace beatport {

// Item numbers of the configuration.
enum ConfigItem : int {
  kClientVersion = 0,
  kLogEnable = 1,
  kLogLevel = 2,
  kConsoleLevel = 3,
  kFileLevel = 4,
  kLogFileSize = 5,
  kLogFileCount = 6,
  kLogFileName = 7,
  kCacheCapacity = 8,
  kAnalyticsSleepMs = 9,
  kStoreSizeLimit = 12,
  kApiUrl = 13,
  kAuthApiUrl = 14,
  kUseIds = 15,
  kHttpTimeout = 16,
  kHttpLowSpeedRate = 17,
  kHttpLowSpeedTimeout = 18,
  kDebugNetworking = 19,
  kMaxConcurrentDownloads = 20,
  kCaBundlePath = 21,
  kSingleDbConnection = 22,
  kDeviceName = 23,
  kProactiveRefresh = 24,
  // The largest body of a service answer other than a track download, in bytes.
  kHttpMaxAnswerBytes = 25,
};

using PartnerValues = std::map<std::string, std::string>;

class Config {
 public:
  // The defaults, then the partner values (unknown keys skipped), then the base-URL rule of the
  // kind. Throws std::out_of_range for a boolean other than "true"/"false" or an unknown level name,
  // std::invalid_argument or std::out_of_range for an unsigned item that does not read as one.
  Config(std::int32_t kind, const PartnerValues& partner);
  // Only the defaults, without a kind (the stand-alone storage removal).
  Config();

  bool getBool(int item) const;
  std::int64_t getInt(int item) const;
  const char* getCString(int item) const;
  const std::string& getString(int item) const;

  void setBool(int item, bool value) { booleans_[item] = value; }
  void setInt(int item, std::int64_t value) { integers_[item] = value; }
  void setString(int item, std::string value) { texts_[item] = std::move(value); }

 private:
  void storeDefaults();
  void applyPartnerValue(int item, const std::string& value);
  void applyBaseUrls(std::int32_t kind);

  std::map<std::string, int> keys_;
  std::map<std::string, int> levels_;
  std::unordered_map<int, bool> booleans_;
  std::unordered_map<int, std::int64_t> integers_;
  std::unordered_map<int, std::string> texts_;
};

}  // namespace beatport
