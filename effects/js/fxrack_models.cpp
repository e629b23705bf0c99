/*
 * Converts between JavaScript values and the types of the engine and JUCE, in both directions,
 * without keeping state of its own. Plugin results go out through converters that build on each
 * other: the basic one sets the error text and plugin id, and the specific ones add their fields
 * to the same object. Input is read with different strictness: plugin descriptions log a wrong
 * type and use a default, maps and file arrays log and skip a bad entry, and the playhead reports
 * it through fxrackCheck. The conversions handle Node-API values, so they belong on the thread of
 * their environment.
 */
#include "effects/js/fxrack_models.h"

#include <cmath>
#include <limits>

#include "effects/capi/tso_ie_full_engine.h"
#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/js/js_text.h"
#include "effects/js/napi_argument_log.h"

namespace tessaro::FxrackModels {
namespace {

Napi::String text(Napi::Env env, const juce::String& value) { return Napi::String::New(env, value.toStdString()); }

juce::String utf8(const Napi::String& value) { return tessaro::jsText(value); }

// Int, Bool and Choice show whole numbers.
double layoutNumber(const Parameter& parameter, float value) {
  // Float and External pass unchanged; the other types lose their fraction toward zero, so 2.7
  // becomes 2 and -1.5 becomes -1.
  if (parameter.type == Parameter::Type::Float || parameter.type == Parameter::Type::External) return value;
  return std::trunc(double(value));
}

juce::String textProperty(const Napi::Object& object, const char* name) {
  const Napi::Value value = object.Get(name);
  // A missing property gives empty text without a log line. A null is not undefined, so it is
  // logged as a wrong type.
  if (value.IsUndefined()) return {};
  if (value.IsString()) return utf8(value.As<Napi::String>());
  TSO_LOG(LogLevel::Error, "value is not a string: " + formatNapiValue(value));
  return {};
}

int intProperty(const Napi::Object& object, const char* name) {
  const Napi::Value value = object.Get(name);
  if (value.IsUndefined()) return 0;
  if (value.IsNumber()) return int(napiValueToInt64(value));
  TSO_LOG(LogLevel::Error, "value is not a number: " + formatNapiValue(value));
  return 0;
}

bool boolProperty(const Napi::Object& object, const char* name) {
  const Napi::Value value = object.Get(name);
  // The default is true, unlike the empty text and the zero above: a description without isEffect
  // counts as an effect, not as an instrument.
  if (value.IsUndefined()) return true;
  if (value.IsBoolean()) return value.As<Napi::Boolean>().Value();
  TSO_LOG(LogLevel::Error, "value is not a bool: " + formatNapiValue(value));
  return true;
}

}  // namespace

Napi::Object toNapiPluginDescription(Napi::Object object, const juce::PluginDescription& description) {
  const Napi::Env env = object.Env();
  const juce::String& file = description.fileOrIdentifier;
  // An AudioUnit identifier is not a file path and is shown whole; a path such as
  // /plugins/Reverb.vst3 gives Reverb. The plugin's own name goes to pluginName, and that is the
  // one fromNapiPluginDescription reads back.
  object.Set("name", text(env, file.startsWith("AudioUnit")
                                   ? file
                                   : juce::File::createFileWithoutCheckingPath(file).getFileNameWithoutExtension()));
  object.Set("pluginName", text(env, description.name));
  object.Set("path", text(env, file));
  object.Set("format", text(env, description.pluginFormatName));
  object.Set("identifierString", text(env, description.createIdentifierString()));
  object.Set("manufacturerName", text(env, description.manufacturerName));
  object.Set("version", text(env, description.version));
  object.Set("fileOrIdentifier", text(env, file));
  object.Set("uniqueId", Napi::Number::New(env, description.uniqueId));
  const std::unique_ptr<juce::XmlElement> xml = description.createXml();
  object.Set("xml", text(env, xml != nullptr ? xml->toString() : juce::String()));
  object.Set("descriptiveName", text(env, description.descriptiveName));
  object.Set("isEffect", Napi::Boolean::New(env, !description.isInstrument));
  // Two or more inputs but exactly two outputs: 4 in and 2 out counts as stereo, 1 in and 2 out
  // does not.
  object.Set("isStereo",
             Napi::Boolean::New(env, description.numInputChannels > 1 && description.numOutputChannels == 2));
  return object;
}

Napi::Object pluginDescriptionToJs(Napi::Env env, const juce::PluginDescription& description) {
  return toNapiPluginDescription(Napi::Object::New(env), description);
}

Napi::Array pluginDescriptionsToJs(Napi::Env env, const juce::Array<juce::PluginDescription>& descriptions) {
  Napi::Array array = Napi::Array::New(env, std::size_t(descriptions.size()));
  for (int i = 0; i < descriptions.size(); ++i) array.Set(std::uint32_t(i), pluginDescriptionToJs(env, descriptions[i]));
  return array;
}

Napi::Object toNapiProcessAudioResult(Napi::Env env, const ProcessAudioResult& result) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("trackCompressorReductionGain", Napi::Number::New(env, result.trackCompressorReductionGain));
  object.Set("trackCompressorOutputGain", Napi::Number::New(env, result.trackCompressorOutputGain));
  object.Set("limiterOutputGain", Napi::Number::New(env, result.limiterOutputGain));
  object.Set("limiterReductionGain", Napi::Number::New(env, result.limiterReductionGain));
  return object;
}

Napi::Object toNapiPluginResult(Napi::Object object, const PluginResult& result) {
  const Napi::Env env = object.Env();
  object.Set("errorMessage", text(env, result.errorMessage));
  // Left out when there is no id, so a script sees undefined. The errorMessage is set either way.
  if (result.pluginId) object.Set("pluginId", text(env, result.pluginId->toDashedString()));
  return object;
}

Napi::Object toNapiLoadPluginResult(Napi::Object object, const LoadPluginResult& result) {
  toNapiPluginResult(object, result);
  // The description goes out only together with a layout; without one the object keeps just the
  // basic fields.
  if (result.parameterLayout) {
    object.Set("parameterLayout", toNapiParameterLayout(object.Env(), *result.parameterLayout));
    object.Set("description", pluginDescriptionToJs(object.Env(), result.description));
  }
  return object;
}

Napi::Object toNapiPluginVisibilityResult(Napi::Object object, const PluginVisibilityResult& result) {
  toNapiPluginResult(object, result);
  if (result.errorMessage.isEmpty())
    object.Set("visibility", Napi::Number::New(object.Env(), double(std::int32_t(result.visibility))));
  return object;
}

Napi::Object toNapiGetPluginStateResult(Napi::Object object, const GetPluginStateResult& result) {
  toNapiPluginResult(object, result);
  if (!result.state.isEmpty()) {
    // JUCE's own encoding puts the byte count and a dot before the text, so it must be decoded by
    // JUCE's matching function and not as standard Base64. An empty state leaves data unset.
    const juce::String encoded = result.state.toBase64Encoding();
    if (Logger::IsEnabled(LogLevel::Debug)) TSO_LOG(LogLevel::Debug, "State: " + encoded);
    object.Set("data", text(object.Env(), encoded));
  }
  return object;
}

Napi::Array toNapiParameterLayout(Napi::Env env, const ParameterLayout& layout) {
  Napi::Array array = Napi::Array::New(env, layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const Parameter* parameter = layout.getParameter(i);
    // A null parameter leaves a hole, so the others keep their layout index: with the second of
    // three null, the array has length 3 and entries at 0 and 2.
    if (parameter == nullptr) continue;
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("name", text(env, parameter->name));
    entry.Set("parameterId", text(env, parameter->id));
    entry.Set("type", Napi::Number::New(env, double(std::int32_t(parameter->type))));
    entry.Set("min", Napi::Number::New(env, layoutNumber(*parameter, parameter->min)));
    entry.Set("max", Napi::Number::New(env, layoutNumber(*parameter, parameter->max)));
    entry.Set("default", Napi::Number::New(env, layoutNumber(*parameter, parameter->defaultValue)));
    if (parameter->centerValue)
      entry.Set("center", Napi::Number::New(env, layoutNumber(*parameter, *parameter->centerValue)));
    if (!parameter->options.isEmpty()) {
      Napi::Array options = Napi::Array::New(env, std::size_t(parameter->options.size()));
      for (int k = 0; k < parameter->options.size(); ++k) options.Set(std::uint32_t(k), text(env, parameter->options[k]));
      entry.Set("options", options);
    }
    if (parameter->numSteps) entry.Set("numSteps", Napi::Number::New(env, *parameter->numSteps));
    array.Set(std::uint32_t(i), entry);
  }
  return array;
}

Napi::Array toNapiUuidArray(Napi::Env env, const std::vector<juce::Uuid>& ids) {
  Napi::Array array = Napi::Array::New(env, ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) array.Set(std::uint32_t(i), text(env, ids[i].toDashedString()));
  return array;
}

// ToNumber converts as JavaScript does, so the string "12" gives 12 and an object may run script
// code. NaN and both infinities give 0, while a finite 1e30 is clamped to the upper bound. The
// upper literal rounds to 2^63 as a double, the first value that does not fit, so the test needs
// >= to keep the final cast defined. That cast cuts toward zero: -2.9 becomes -2.
std::int64_t napiValueToInt64(const Napi::Value& value) {
  const double number = value.ToNumber().DoubleValue();
  if (!std::isfinite(number)) return 0;
  // Beyond the 64-bit range the nearest bound, as Node-API's own conversion does.
  if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(number);
}

juce::String napiValueToString(const Napi::Value& value) { return utf8(value.ToString()); }

// Accepts the dashed form that toNapiUuidArray and toNapiPluginResult write, so ids survive the
// round trip.
juce::Uuid napiValueToUuid(const Napi::Value& value) { return juce::Uuid(napiValueToString(value)); }

// Reverses toNapiPluginDescription for part of its fields. The channel counts are not read, so
// they keep their JUCE defaults.
juce::PluginDescription fromNapiPluginDescription(const Napi::Object& object) {
  juce::PluginDescription description;
  description.name = textProperty(object, "pluginName");
  description.pluginFormatName = textProperty(object, "format");
  description.manufacturerName = textProperty(object, "manufacturerName");
  description.version = textProperty(object, "version");
  description.fileOrIdentifier = textProperty(object, "fileOrIdentifier");
  description.uniqueId = intProperty(object, "uniqueId");
  description.descriptiveName = textProperty(object, "descriptiveName");
  description.isInstrument = !boolProperty(object, "isEffect");
  return description;
}

// Fills the position in place and marks it as playing whatever the object holds. Each value is
// fetched once, and the fetched value is both tested and stored, so a getter cannot answer
// differently between the two steps. A value of the wrong type is not stored.
void fromNapiAudioPlayhead(AudioPlayhead& playhead, const Napi::Object& object) {
  playhead.position.setIsPlaying(true);
  if (!object.Has("bpm"))
    fxrackCheck(false, "Missing 'bpm' property in audio playhead");
  else if (const Napi::Value bpm = object.Get("bpm"); !bpm.IsNumber())
    fxrackCheck(false, "'bpm' property should be type number");
  else
    playhead.position.setBpm(bpm.As<Napi::Number>().DoubleValue());

  if (!object.Has("timeInSamples"))
    fxrackCheck(false, "Missing 'timeInSamples' property in audio playhead");
  else if (const Napi::Value time = object.Get("timeInSamples"); !time.IsNumber())
    fxrackCheck(false, "'timeInSamples' property should be type number");
  else {
    // The seconds come from the truncated count at a fixed 44100 samples per second, so both times
    // agree: 88200.7 becomes 88200 samples and 2.0 seconds.
    const std::int64_t samples = napiValueToInt64(time);
    playhead.position.setTimeInSamples(samples);
    playhead.position.setTimeInSeconds(double(samples) / 44100.0);
  }

  if (!object.Has("beatPosition"))
    fxrackCheck(false, "Missing 'beatPosition' property in audio playhead");
  else if (const Napi::Value beat = object.Get("beatPosition"); !beat.IsNumber())
    fxrackCheck(false, "'beatPosition' should be type number");
  else
    playhead.position.setPpqPosition(beat.As<Napi::Number>().DoubleValue());
}

MultiEffects::Parameters fromNapiMultiEffectParameters(const Napi::Object& object) {
  // Value-initialised, so an index that the object does not name, or whose entry is skipped, keeps
  // its default.
  MultiEffects::Parameters parameters{};
  // Property names arrive as strings even for numeric keys, so {3: 0.5} yields the key "3", which
  // passes the string test below.
  const Napi::Array keys = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    const Napi::Value key = keys.Get(i);
    const Napi::Value value = object.Get(key);
    if (!key.IsString() || !value.IsNumber()) {
      TSO_LOG(LogLevel::Error, "Argument should be a map of index to parameter value: " + formatNapiValue(object));
      continue;
    }
    // Only digits name an index: a key such as "abc" names none.
    const std::string keyText = key.As<Napi::String>().Utf8Value();
    const std::optional<int> index = capi::readMacroIndex(keyText.c_str());
    if (!index) {
      TSO_LOG(LogLevel::Error, "Parameter index out of range: " + formatNapiValue(object));
      continue;
    }
    // The subscript relies on readMacroIndex for its range.
    parameters[std::size_t(*index)] = float(value.ToNumber().DoubleValue());
  }
  return parameters;
}

// Keeps the order of the array but drops entries that are not strings or do not exist on disk, so
// the result may be shorter and its positions need not match those of the input.
std::vector<juce::File> parseFileArrayArgument(const Napi::Array& array) {
  std::vector<juce::File> files;
  const Napi::Array keys = array.GetPropertyNames();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    const Napi::Value value = array.Get(keys.Get(i));
    if (!value.IsString()) {
      TSO_LOG(LogLevel::Error, "Argument should be a string array: " + formatNapiValue(array));
      continue;
    }
    const juce::File file = pathFileOrMissing(utf8(value.As<Napi::String>()), "a path of the array argument");
    // In JUCE, exists is true for a folder as well as for a file.
    if (file.exists()) files.push_back(file);
  }
  return files;
}

}  // namespace tessaro::FxrackModels
