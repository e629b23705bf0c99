#pragma once
// Error reports, breadcrumbs and transactions: the diagnostic report events the engine sends to
// the application. Error events carry a fingerprint for grouping and the engine's recent history
// as breadcrumbs, and are limited in number; transactions time one operation. Every file path in
// their texts is scrubbed first; only a coarse place class of a message's first path survives, as
// "fileWhere".
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::reports {

class Reporter {
 public:
  // Steady-clock nanoseconds; replaced in tests.
  using Clock = std::int64_t (*)();
  static constexpr std::size_t kBreadcrumbs = 30;
  static constexpr std::int32_t kMostErrorEvents = 20;
  static constexpr std::int64_t kRegroupNanos = 600'000'000'000;  // ten minutes

  explicit Reporter(Clock clock = nullptr);

  // Keeps a breadcrumb (the latest 30). The data must be an object or null.
  void breadcrumb(std::string category, std::string message, nlohmann::json data);
  // The error event, or nothing once 20 went out or while one of the same group went out less than
  // ten minutes ago. The tags must be an object or null; a given fingerprint text (already scrubbed)
  // stands for the message in grouping.
  std::optional<nlohmann::json> errorEvent(std::string_view level, std::string_view kind, std::string message,
                                           nlohmann::json tags, nlohmann::json contexts,
                                           std::optional<std::string_view> fingerprint = std::nullopt);
  // The transaction event; neither limited nor remembered.
  nlohmann::json transaction(std::string_view name, double seconds, nlohmann::json spans,
                             const nlohmann::json& measurements, const nlohmann::json& tags) const;

 private:
  std::mutex lock_;
  std::deque<nlohmann::json> breadcrumbs_;
  std::map<std::string, std::int64_t, std::less<>> lastSent_;
  std::int32_t sent_ = 0;
  Clock clock_;
};

// Replaces every string value inside the value (objects and arrays, recursively) by its scrubbed
// text. Member names are kept.
void scrubStrings(nlohmann::json& value);

}  // namespace tessaro::audio_engine::reports
