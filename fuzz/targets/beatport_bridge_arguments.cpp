// beatport-bridge's argument readers over any JSON-shaped arguments, as a client object's function
// receives them from JavaScript: every reader form at every position. A reader gives its value or
// its default, never anything else, and leaves no exception behind but the TypeError it raised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beatport-addon/bridge/bridge_log.h"
#include "beatport-addon/js/workers/argument_reader.h"
#include "fuzz/support/json_node_api.h"

namespace {

constexpr std::size_t kMostArguments = 8;

void clearPending(Napi::Env env) {
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
}

// Runs one reader; a Napi::Error may leave it (a raise over a pending one, a bad array element).
template <typename Read>
void attempt(Napi::Env env, Read read) {
  try {
    read();
  } catch (const Napi::Error&) {
  }
  clearPending(env);
}

void run(fuzz_support::JsonNodeApi& node, const nlohmann::json& input) {
  const Napi::Env env = node.env();
  std::vector<Napi::Value> values;
  if (input.is_array()) {
    for (const auto& element : input) {
      if (values.size() == kMostArguments) break;
      values.push_back(node.value(element));
    }
  } else {
    values.push_back(node.value(input));
  }
  BridgeLog log;
  log.configure("", 0, 4, false, false);
  std::string recorded;
  bridge::ArgumentReader reader(env, values, log, [&recorded](const std::string& text) { recorded = text; });
  for (std::size_t index = 0; index <= values.size(); ++index) {
    const bool isNumber = index < values.size() && values[index].IsNumber();
    attempt(env, [&] {
      const std::int32_t value = reader.int32(index, 7);
      if (!isNumber && value != 7) std::abort();
    });
    attempt(env, [&] { reader.int32(index); });
    attempt(env, [&] { reader.int64(index, -3); });
    attempt(env, [&] { reader.int64(index); });
    attempt(env, [&] { reader.boolean(index, true); });
    attempt(env, [&] {
      const std::string text = reader.string(index, "fallback");
      if (!(index < values.size() && values[index].IsString()) && text != "fallback") std::abort();
    });
    attempt(env, [&] { reader.string(index); });
    attempt(env, [&] { reader.int64Array(index, {1, 2}); });
    attempt(env, [&] { reader.int64Array(index); });
    attempt(env, [&] { reader.stringProperties(index); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json input = nlohmann::json::parse(data, data + size, nullptr, false);
  if (input.is_discarded()) return 0;
  static fuzz_support::JsonNodeApi node;
  node.reset();
  run(node, input);
  return 0;
}
