#pragma once
// Reading the engine's records from JavaScript values and writing results back. A key that is absent
// or holds a value of another type leaves the field at its default; failing runtime calls throw the
// runtime's error.
#include <napi.h>

#include <string>
#include <vector>

#include "harmonize-addon/engine/harmonize_result.h"
#include "harmonize-addon/engine/harmonize_settings.h"
#include "harmonize-addon/engine/clusters/harmonize_v2_settings.h"
#include "harmonize-addon/engine/scoring/order_score.h"
#include "harmonize-addon/engine/scoring/order_scoring.h"
#include "harmonize-addon/engine/search/progress_report.h"
#include "harmonize-addon/engine/track.h"

namespace harmonize_addon {

// An object or a function (null is neither).
bool isObjectLike(const Napi::Value& value);

tso::harmonize::HarmonizeSettings readHarmonizeSettings(const Napi::Object& settings);
tso::harmonize::HarmonizeV2Settings readHarmonizeV2Settings(const Napi::Object& settings);

// Throws TypeError "tracks must be an array of objects" at the first element that is no object.
std::vector<tso::harmonize::Track> readTracks(const Napi::Array& tracks);

// The orders of scoreOrders (each checked to be an array) or polishOrders (not checked, so a value
// that is no array fails in the runtime's length query).
std::vector<tso::harmonize::IdOrder> readOrders(const Napi::Array& orders, bool checkEachIsArray);

Napi::Object progressToJs(Napi::Env env, const tso::harmonize::ProgressReport& report);
Napi::Object resultToJs(Napi::Env env, const tso::harmonize::HarmonizeResult& result);
// The main order as `harmonize` returns it: no label and no similarity.
Napi::Object mainResultToJs(Napi::Env env, const tso::harmonize::HarmonizeResult& result);
Napi::Object orderScoreToJs(Napi::Env env, const tso::harmonize::OrderScore& score);
Napi::Array stringsToJs(Napi::Env env, const std::vector<std::string>& strings);

}  // namespace harmonize_addon
