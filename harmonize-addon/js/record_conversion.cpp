/*
 * Translates between JavaScript values and the engine's plain structs, in both directions. Reading
 * starts from a struct with its defaults and overwrites a field only when the object has the key
 * and, for numbers and codes, a value of the right type, so partial settings are fine. Tracks and
 * orders are stricter or looser by their own rules, and ids become strings on both sides so that
 * they can be matched. Writing builds new objects and arrays whose property names are the
 * interface that JavaScript sees.
 */
#include "harmonize-addon/js/record_conversion.h"

#include "harmonize-addon/engine/settings_codes.h"

namespace harmonize_addon {
namespace th = tso::harmonize;
namespace {

// Nothing is coerced: a string such as "120" leaves the default in place. NaN and infinity are
// numbers to JavaScript and do get through.
void readNumber(const Napi::Object& object, const char* key, double& field) {
  if (!object.Has(key)) return;
  const Napi::Value value = object.Get(key);
  if (value.IsNumber()) field = value.As<Napi::Number>().DoubleValue();
}

// The conversion cuts off fractions, so 2.9 becomes 2, turns NaN and infinities into 0, and keeps
// the low 32 bits of larger values.
void readInt32(const Napi::Object& object, const char* key, std::int32_t& field) {
  if (!object.Has(key)) return;
  const Napi::Value value = object.Get(key);
  if (value.IsNumber()) field = value.As<Napi::Number>().Int32Value();
}

// Follows JavaScript truthiness, so the text "false" counts as true. Unlike with numbers, a key
// that is present but undefined or null still overwrites the default, with false.
void readTruthiness(const Napi::Object& object, const char* key, bool& field) {
  if (!object.Has(key)) return;
  field = object.Get(key).ToBoolean().Value();
}

// Only text reaches the lookup; a numeric code from JavaScript is ignored and the default stays.
template <class Lookup>
void readCode(const Napi::Object& object, const char* key, std::int32_t& field, Lookup lookup) {
  if (!object.Has(key)) return;
  const Napi::Value value = object.Get(key);
  if (value.IsString()) field = lookup(value.As<Napi::String>().Utf8Value());
}

// Fields are replaced one by one: an object with only a band changes the band and keeps the rest
// of the shape.
void readBpmScore(const Napi::Object& settings, th::BpmScoreSettings& shape) {
  if (!settings.Has("bpmScore")) return;
  const Napi::Value value = settings.Get("bpmScore");
  if (!isObjectLike(value)) return;
  const auto object = value.As<Napi::Object>();
  readNumber(object, "band", shape.band);
  readNumber(object, "unisonScore", shape.unisonScore);
  readNumber(object, "inBandDecay", shape.inBandDecay);
  readNumber(object, "downResidual", shape.downResidual);
  readNumber(object, "penaltySlope", shape.penaltySlope);
  readNumber(object, "penaltyExponent", shape.penaltyExponent);
  readNumber(object, "downPenaltyFactor", shape.downPenaltyFactor);
  readNumber(object, "octaveDiscount", shape.octaveDiscount);
}

Napi::Array numbersToJs(Napi::Env env, const std::vector<std::int32_t>& numbers) {
  Napi::Array array = Napi::Array::New(env, numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) array.Set(static_cast<uint32_t>(i), Napi::Number::New(env, numbers[i]));
  return array;
}

// JavaScript numbers are doubles, so a counter is exact up to 2^53 and rounded beyond that.
Napi::Number counterToJs(Napi::Env env, std::int64_t counter) {
  return Napi::Number::New(env, static_cast<double>(counter));
}

// The ids of an order come from the elements that are present: a hole is no id. Only present
// elements are visited, so a sparse array of any length costs what it holds, not its length.
th::IdOrder readIdList(const Napi::Value& element) {
  const auto list = element.As<Napi::Array>();
  th::IdOrder ids;
  if (list.Length() == 0) return ids;
  const Napi::Env env = element.Env();
  napi_value keys = nullptr;
  // Keeping numbers as numbers is what lets the loop tell elements from named properties; with
  // string keys every element would be skipped. Elements of the prototype are left out.
  const napi_status status = napi_get_all_property_names(env, list, napi_key_own_only, napi_key_skip_symbols,
                                                         napi_key_keep_numbers, &keys);
  NAPI_THROW_IF_FAILED(env, status, ids);
  const auto keyList = Napi::Array(env, keys);
  const uint32_t keyCount = keyList.Length();
  // JavaScript lists integer keys in ascending order, which keeps the ids in the order of the
  // list. A list with "a" at 0, a hole at 1 and "b" at 2 yields the keys 0 and 2, and so a, b.
  for (uint32_t k = 0; k < keyCount; ++k) {
    const Napi::Value key = keyList.Get(k);
    if (!key.IsNumber()) continue;  // named properties such as length are not elements
    const uint32_t index = key.As<Napi::Number>().Uint32Value();
    // Converting an element to text can run JavaScript that shortens the list, so the length is
    // read again for each key.
    if (index >= list.Length()) continue;
    // The same conversion as for track ids, so a numeric 7 here matches a track whose id is 7 or
    // "7".
    ids.push_back(list.Get(index).ToString().Utf8Value());
  }
  return ids;
}

}  // namespace

// Arrays and functions pass as well; null and undefined do not.
bool isObjectLike(const Napi::Value& value) { return value.IsObject(); }

// Values go through as given, with no range applied here.
th::HarmonizeSettings readHarmonizeSettings(const Napi::Object& settings) {
  th::HarmonizeSettings result;
  readNumber(settings, "timeLimit", result.timeLimit);
  readNumber(settings, "priority", result.priority);
  readCode(settings, "tempoFlow", result.tempoFlow, th::tempo_flow::fromText);
  readNumber(settings, "tempoFlowWeight", result.tempoFlowWeight);
  readTruthiness(settings, "allowDoubleHalfBPM", result.allowDoubleHalfBPM);
  readTruthiness(settings, "fuzzyKeyMatching", result.fuzzyKeyMatching);
  readTruthiness(settings, "lockFirstTrack", result.lockFirstTrack);
  readTruthiness(settings, "lockLastTrack", result.lockLastTrack);
  readInt32(settings, "variations", result.variations);
  readInt32(settings, "threads", result.threads);
  readInt32(settings, "maxKeyShift", result.maxKeyShift);
  readInt32(settings, "maxShiftedTracks", result.maxShiftedTracks);
  // legacyJumpWindow is looked at only when legacyRules is present, whatever its value; alone it
  // has no effect.
  if (settings.Has("legacyRules")) {
    result.legacyRules = settings.Get("legacyRules").ToBoolean().Value();
    readTruthiness(settings, "legacyJumpWindow", result.legacyJumpWindow);
  }
  readCode(settings, "legacyMode", result.legacyMode, th::mode::fromText);
  readNumber(settings, "zeroClashBonus", result.zeroClashBonus);
  readNumber(settings, "keyShiftPenalty", result.keyShiftPenalty);
  readNumber(settings, "variationPenalty", result.variationPenalty);
  readBpmScore(settings, result.bpmScore);
  return result;
}

th::HarmonizeV2Settings readHarmonizeV2Settings(const Napi::Object& settings) {
  th::HarmonizeV2Settings result;
  readCode(settings, "mode", result.mode, th::mode::fromText);
  readNumber(settings, "timeLimit", result.timeLimit);
  readTruthiness(settings, "useEnhancedRules", result.useEnhancedRules);
  readTruthiness(settings, "fuzzyKeyMatching", result.fuzzyKeyMatching);
  readTruthiness(settings, "lockFirstTrack", result.lockFirstTrack);
  readTruthiness(settings, "lockLastTrack", result.lockLastTrack);
  readTruthiness(settings, "allowDoubleHalfBPM", result.allowDoubleHalfBPM);
  // The same rule as for the other numbers: an absent or non-numeric priority leaves the field as
  // the struct starts it. That matters because a given priority is used even outside the usual
  // range.
  if (settings.Has("priority")) {
    const Napi::Value value = settings.Get("priority");
    if (value.IsNumber()) result.priority = value.As<Napi::Number>().DoubleValue();
  }
  return result;
}

std::vector<th::Track> readTracks(const Napi::Array& tracks) {
  // No room is reserved up front: the array's length may be far beyond what it holds, and reading ends
  // at the first element that is not a track.
  std::vector<th::Track> result;
  // Reading properties can run getters that change the array, so its length is asked for on each
  // round.
  for (uint32_t index = 0; index < tracks.Length(); ++index) {
    const Napi::Value element = tracks.Get(index);
    if (!isObjectLike(element)) throw Napi::TypeError::New(tracks.Env(), "tracks must be an array of objects");
    const auto object = element.As<Napi::Object>();
    th::Track track;
    // A track without an id is named by its position, so the third one becomes "2". A key that is
    // present always counts: an undefined id becomes the text "undefined".
    track.id = object.Has("id") ? object.Get("id").ToString().Utf8Value() : std::to_string(index);
    readNumber(object, "bpm", track.bpm);
    readInt32(object, "key", track.key);
    readTruthiness(object, "locked", track.locked);
    result.push_back(std::move(track));
  }
  return result;
}

// The result has one entry per input order at the same index; an empty order stays as an empty
// entry.
std::vector<th::IdOrder> readOrders(const Napi::Array& orders, bool checkEachIsArray) {
  std::vector<th::IdOrder> result;
  for (uint32_t index = 0; index < orders.Length(); ++index) {
    const Napi::Value element = orders.Get(index);
    if (checkEachIsArray && !element.IsArray()) {
      throw Napi::TypeError::New(orders.Env(), "each order must be an array of track ids");
    }
    result.push_back(readIdList(element));
  }
  return result;
}

Napi::Object progressToJs(Napi::Env env, const th::ProgressReport& report) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("type", "progress");
  object.Set("progress", report.progress);
  object.Set("mixesMade", counterToJs(env, report.mixesMade));
  object.Set("orderingsRefined", counterToJs(env, report.orderingsRefined));
  object.Set("transitionsEvaluated", counterToJs(env, report.transitionsEvaluated));
  // The property is left out when the report carries no order, so a callback must test for it
  // before reading it.
  if (!report.order.empty()) object.Set("order", stringsToJs(env, report.order));
  return object;
}

// The full form, with label and similarityToMain; both promise-returning searches use it, also
// when only the main order is wanted.
Napi::Object resultToJs(Napi::Env env, const th::HarmonizeResult& result) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("order", stringsToJs(env, result.order));
  object.Set("keyShifts", numbersToJs(env, result.keyShifts));
  object.Set("label", result.label);
  object.Set("score", result.score);
  object.Set("combinationsTried", counterToJs(env, result.combinationsTried));
  object.Set("orderingsRefined", counterToJs(env, result.orderingsRefined));
  object.Set("transitionsEvaluated", counterToJs(env, result.transitionsEvaluated));
  object.Set("similarityToMain", result.similarityToMain);
  return object;
}

// The short form for harmonizeSync, without label and similarityToMain, which describe a result
// among several.
Napi::Object mainResultToJs(Napi::Env env, const th::HarmonizeResult& result) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("order", stringsToJs(env, result.order));
  object.Set("keyShifts", numbersToJs(env, result.keyShifts));
  object.Set("score", result.score);
  object.Set("combinationsTried", counterToJs(env, result.combinationsTried));
  object.Set("orderingsRefined", counterToJs(env, result.orderingsRefined));
  object.Set("transitionsEvaluated", counterToJs(env, result.transitionsEvaluated));
  return object;
}

Napi::Object orderScoreToJs(Napi::Env env, const th::OrderScore& score) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("transitionSum", score.transitionSum);
  object.Set("total", score.total);
  object.Set("keyClashes", Napi::Number::New(env, score.keyClashes));
  object.Set("rawKeyClashes", Napi::Number::New(env, score.rawKeyClashes));
  object.Set("jumps", Napi::Number::New(env, score.jumps));
  object.Set("keyShifts", numbersToJs(env, score.keyShifts));
  Napi::Array marks = Napi::Array::New(env, score.marks.size());
  // Marks become one object each at the same index, so their position carries the meaning and none
  // may be skipped, even with all three values false.
  for (std::size_t i = 0; i < score.marks.size(); ++i) {
    Napi::Object mark = Napi::Object::New(env);
    mark.Set("clash", score.marks[i].clash);
    mark.Set("rawClash", score.marks[i].rawClash);
    mark.Set("jump", score.marks[i].jump);
    marks.Set(static_cast<uint32_t>(i), mark);
  }
  object.Set("marks", marks);
  return object;
}

Napi::Array stringsToJs(Napi::Env env, const std::vector<std::string>& strings) {
  Napi::Array array = Napi::Array::New(env, strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i) array.Set(static_cast<uint32_t>(i), strings[i]);
  return array;
}

}  // namespace harmonize_addon
