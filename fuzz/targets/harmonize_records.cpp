// tessaro-harmonize's record conversion on any JSON-shaped arguments, as the add-on receives them
// from JavaScript: {"settings": ..., "tracks": [...], "orders": [...]}, any member of any kind. The
// settings, tracks and orders are read as each function of the add-on reads them; small crates
// then go through scoring, polishing and both searches, and the results back into values. The
// searches get short time limits and at most two threads, so that each run stays short.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/support/json_node_api.h"
#include "harmonize-addon/engine/search/harmonize_search.h"
#include "harmonize-addon/engine/clusters/harmonize_v2.h"
#include "harmonize-addon/engine/scoring/order_scoring.h"
#include "harmonize-addon/js/record_conversion.h"

namespace th = tso::harmonize;
namespace ha = harmonize_addon;

namespace {

constexpr std::size_t kLargestCrate = 10;
constexpr std::size_t kMostOrders = 4;
constexpr double kSearchMilliseconds = 2.0;

Napi::Value member(fuzz_support::JsonNodeApi& node, const nlohmann::json& arguments, const char* name) {
  const auto found = arguments.find(name);
  return found != arguments.end() ? node.value(*found) : node.undefined();
}

void run(fuzz_support::JsonNodeApi& node, const nlohmann::json& arguments) {
  const Napi::Env env = node.env();
  const Napi::Value settingsValue = member(node, arguments, "settings");
  const Napi::Value tracksValue = member(node, arguments, "tracks");
  const Napi::Value ordersValue = member(node, arguments, "orders");
  // Each function of the add-on refuses arguments of the wrong kind before it reads them.
  if (!ha::isObjectLike(settingsValue) || !tracksValue.IsArray()) return;

  th::HarmonizeSettings settings = ha::readHarmonizeSettings(settingsValue.As<Napi::Object>());
  th::HarmonizeV2Settings v2Settings = ha::readHarmonizeV2Settings(settingsValue.As<Napi::Object>());
  const std::vector<th::Track> tracks = ha::readTracks(tracksValue.As<Napi::Array>());
  std::vector<th::IdOrder> orders;
  if (ordersValue.IsArray()) {
    ha::readOrders(ordersValue.As<Napi::Array>(), false);
    orders = ha::readOrders(ordersValue.As<Napi::Array>(), true);
  }
  if (tracks.size() > kLargestCrate) return;
  if (orders.size() > kMostOrders) orders.resize(kMostOrders);

  for (const th::OrderScore& score : th::scoreOrders(settings, tracks, orders)) ha::orderScoreToJs(env, score);
  for (const th::IdOrder& order : th::polishOrders(settings, tracks, orders, kSearchMilliseconds)) {
    ha::stringsToJs(env, order);
  }
  settings.timeLimit = std::min(settings.timeLimit, kSearchMilliseconds);
  settings.threads = std::clamp(settings.threads, 1, 2);
  settings.variations = std::clamp(settings.variations, 1, 3);
  for (const th::HarmonizeResult& result : th::harmonizeVariations(settings, tracks, {})) ha::resultToJs(env, result);
  v2Settings.timeLimit = std::min(v2Settings.timeLimit, kSearchMilliseconds);
  ha::stringsToJs(env, th::runHarmonizeV2(v2Settings, tracks, {}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::JsonNodeApi node;
  const nlohmann::json arguments = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!arguments.is_object()) return 0;
  try {
    run(node, arguments);
  } catch (const Napi::Error&) {
    // A JavaScript exception, as the add-on throws it for arguments of the wrong kind.
  }
  node.reset();
  return 0;
}
