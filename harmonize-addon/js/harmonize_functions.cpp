/*
 * Runs the searches and the scoring to their end on the calling JavaScript thread, which can do
 * nothing else meanwhile. Each entry point takes the same path: check the arguments, convert
 * settings and tracks to engine values, call the engine, and build the answer from what it
 * returns. A wrong argument raises a TypeError before any conversion starts. The converters are
 * shared with the promise-returning searches.
 */
#include "harmonize-addon/js/harmonize_functions.h"

#include "harmonize-addon/engine/search/harmonize_search.h"
#include "harmonize-addon/engine/clusters/harmonize_v2.h"
#include "harmonize-addon/engine/scoring/order_scoring.h"
#include "harmonize-addon/js/record_conversion.h"
#include "harmonize-addon/js/synchronous_progress.h"

namespace harmonize_addon {
namespace th = tso::harmonize;
namespace {

// settings, tracks[, progressCallback]
void checkSearchArguments(const Napi::CallbackInfo& info, const char* expected) {
  // The tracks must be a real array, as an array-like object is refused. The text passed in
  // becomes the whole error message, so it shows the expected call.
  if (info.Length() < 2 || !isObjectLike(info[0]) || !info[1].IsArray()) throw Napi::TypeError::New(info.Env(), expected);
}

// settings, tracks, orders
void checkOrderArguments(const Napi::CallbackInfo& info, const char* expected) {
  if (info.Length() < 3 || !isObjectLike(info[0]) || !info[1].IsArray() || !info[2].IsArray()) {
    throw Napi::TypeError::New(info.Env(), expected);
  }
}

// The callback is optional: when the third argument is absent or not a function, the result is an
// empty function and the search runs without reports, with no error raised.
th::ProgressFunction progressFunctionOf(const Napi::CallbackInfo& info) {
  if (info.Length() < 3 || !info[2].IsFunction()) return {};
  return SynchronousProgress(info.Env(), info[2].As<Napi::Function>());
}

}  // namespace

Napi::Value harmonizeSync(const Napi::CallbackInfo& info) {
  checkSearchArguments(info, "expected harmonize(settings, tracks[, progressCallback])");
  th::HarmonizeSettings settings = readHarmonizeSettings(info[0].As<Napi::Object>());
  const std::vector<th::Track> tracks = readTracks(info[1].As<Napi::Array>());
  const th::ProgressFunction progress = progressFunctionOf(info);
  // Overrides whatever count the caller's settings hold, since only one result is returned; this
  // is why the settings are not const here.
  settings.variations = 1;
  const std::vector<th::HarmonizeResult> results = th::harmonizeVariations(settings, tracks, progress);
  // front() needs at least one result from the search.
  return mainResultToJs(info.Env(), results.front());
}

Napi::Value harmonizeVariationsSync(const Napi::CallbackInfo& info) {
  checkSearchArguments(info, "expected harmonizeVariations(settings, tracks[, progressCallback])");
  const th::HarmonizeSettings settings = readHarmonizeSettings(info[0].As<Napi::Object>());
  const std::vector<th::Track> tracks = readTracks(info[1].As<Napi::Array>());
  const th::ProgressFunction progress = progressFunctionOf(info);
  const std::vector<th::HarmonizeResult> results = th::harmonizeVariations(settings, tracks, progress);

  const Napi::Env env = info.Env();
  Napi::Array variations = Napi::Array::New(env, results.size());
  // Results keep the engine's order, so index 0 is the one that harmonize would call the main
  // result.
  for (std::size_t i = 0; i < results.size(); ++i) variations.Set(static_cast<uint32_t>(i), resultToJs(env, results[i]));
  Napi::Object object = Napi::Object::New(env);
  object.Set("variations", variations);
  return object;
}

Napi::Value harmonizeV2Sync(const Napi::CallbackInfo& info) {
  checkSearchArguments(info, "expected harmonizeV2(settings, tracks[, progressCallback])");
  const th::HarmonizeV2Settings settings = readHarmonizeV2Settings(info[0].As<Napi::Object>());
  const std::vector<th::Track> tracks = readTracks(info[1].As<Napi::Array>());
  const th::ProgressFunction progress = progressFunctionOf(info);
  // This answer is a bare array of strings, not an object with a score as in harmonizeSync.
  return stringsToJs(info.Env(), th::runHarmonizeV2(settings, tracks, progress));
}

Napi::Value scoreOrders(const Napi::CallbackInfo& info) {
  checkOrderArguments(info, "expected scoreOrders(settings, tracks, orders)");
  const th::HarmonizeSettings settings = readHarmonizeSettings(info[0].As<Napi::Object>());
  const std::vector<th::Track> tracks = readTracks(info[1].As<Napi::Array>());
  // With true, an entry that is not an array raises a TypeError with its own message; polishOrders
  // passes false and leaves that check out.
  const std::vector<th::IdOrder> orders = readOrders(info[2].As<Napi::Array>(), true);
  const std::vector<th::OrderScore> scores = th::scoreOrders(settings, tracks, orders);

  const Napi::Env env = info.Env();
  Napi::Array array = Napi::Array::New(env, scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) array.Set(static_cast<uint32_t>(i), orderScoreToJs(env, scores[i]));
  return array;
}

Napi::Value polishOrders(const Napi::CallbackInfo& info) {
  checkOrderArguments(info, "expected polishOrders(settings, tracks, orders[, budgetMsEach])");
  const th::HarmonizeSettings settings = readHarmonizeSettings(info[0].As<Napi::Object>());
  const std::vector<th::Track> tracks = readTracks(info[1].As<Napi::Array>());
  // 15 ms applies when the fourth argument is absent or not a number. A number is passed on as it
  // is, 0 and negative values included.
  const double budgetMsEach = info.Length() >= 4 && info[3].IsNumber() ? info[3].As<Napi::Number>().DoubleValue() : 15.0;
  const std::vector<th::IdOrder> orders = readOrders(info[2].As<Napi::Array>(), false);
  const std::vector<th::IdOrder> polished = th::polishOrders(settings, tracks, orders, budgetMsEach);

  const Napi::Env env = info.Env();
  Napi::Array array = Napi::Array::New(env, polished.size());
  for (std::size_t i = 0; i < polished.size(); ++i) array.Set(static_cast<uint32_t>(i), stringsToJs(env, polished[i]));
  return array;
}

}  // namespace harmonize_addon
