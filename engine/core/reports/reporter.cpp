#include "engine/core/reports/reporter.h"

#include <chrono>

#include "engine/core/reports/path_scrubbing.h"

namespace tessaro::audio_engine::reports {
namespace {

using json = nlohmann::json;

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Seconds since 1970 in steps of 100 ns.
double unixSeconds() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ticks) / 1e7;
}

void addPlace(json& value, std::string_view message) {
  if (const std::optional<std::string> place = fileWhere(message)) value["fileWhere"] = *place;
}

bool isEmpty(const json& value) { return value.is_null() || ((value.is_object() || value.is_array()) && value.empty()); }

}  // namespace

void scrubStrings(json& value) {
  if (value.is_string()) {
    value = scrubText(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (json& member : value) scrubStrings(member);
  }
}

Reporter::Reporter(Clock clock) : clock_(clock != nullptr ? clock : &steadyNanos) {}

void Reporter::breadcrumb(std::string category, std::string message, json data) {
  const double timestamp = unixSeconds();
  scrubStrings(data);
  addPlace(data, message);
  json crumb = json{{"category", std::move(category)}, {"message", scrubText(message)}, {"timestamp", timestamp}};
  if (!isEmpty(data)) crumb["data"] = std::move(data);
  std::lock_guard lock(lock_);
  breadcrumbs_.push_back(std::move(crumb));
  while (breadcrumbs_.size() > kBreadcrumbs) breadcrumbs_.pop_front();
}

std::optional<json> Reporter::errorEvent(std::string_view level, std::string_view kind, std::string message,
                                         json tags, json contexts, std::optional<std::string_view> fingerprint) {
  const std::string scrubbed = scrubText(message);
  const std::string shape = fingerprintText(fingerprint ? *fingerprint : std::string_view(scrubbed));
  std::string key;
  key.append(kind).append("\n").append(shape);
  json breadcrumbs = json::array();
  {
    std::lock_guard lock(lock_);
    const std::int64_t now = clock_();
    if (sent_ >= kMostErrorEvents) return std::nullopt;
    if (const auto last = lastSent_.find(key); last != lastSent_.end() && now - last->second < kRegroupNanos) {
      return std::nullopt;
    }
    lastSent_[key] = now;
    ++sent_;
    for (const json& crumb : breadcrumbs_) breadcrumbs.push_back(crumb);
  }
  scrubStrings(tags);
  addPlace(tags, message);
  scrubStrings(contexts);
  return json{{"type", "report"},
              {"level", level},
              {"kind", kind},
              {"message", scrubbed},
              {"fingerprint", json::array({kind, shape})},
              {"tags", std::move(tags)},
              {"contexts", std::move(contexts)},
              {"breadcrumbs", std::move(breadcrumbs)}};
}

json Reporter::transaction(std::string_view name, double seconds, json spans, const json& measurements,
                           const json& tags) const {
  scrubStrings(spans);
  json scrubbedMeasurements = measurements;
  scrubStrings(scrubbedMeasurements);
  json scrubbedTags = tags;
  scrubStrings(scrubbedTags);
  return json{{"type", "report"},
              {"level", "info"},
              {"kind", "transaction"},
              {"message", name},
              {"transaction", {{"name", name}, {"seconds", seconds}, {"spans", std::move(spans)}}},
              {"measurements", std::move(scrubbedMeasurements)},
              {"tags", std::move(scrubbedTags)}};
}

}  // namespace tessaro::audio_engine::reports
