#include "effects/js/napi_argument_log.h"

#include <sstream>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"

namespace tessaro {
namespace {

// Nested objects are described this deep; deeper ones (and cycles) show only their kind.
constexpr int kMaxDepth = 4;

// Log lines keep every byte they can show.
juce::String utf8(const Napi::String& text) { return tessaro::loggableText(text.Utf8Value()); }

juce::String formatValue(const Napi::Value& value, int depth);

// The object's own enumerable string-keyed properties, names quoted, values formatted in turn.
// A Proxy's traps and an object's getters run here and may throw: the description of that object
// then stops at "{}" and the exception is cleared, so that logging a call never changes what the
// call does (a JavaScript exception left pending would end the process at the next one thrown).
juce::String formatProperties(const Napi::Object& object, int depth) {
  if (depth >= kMaxDepth) return "{}";
  const Napi::Env env = object.Env();
  try {
    napi_value names = nullptr;
    if (napi_get_all_property_names(env, object, napi_key_own_only,
                                    napi_key_filter(napi_key_enumerable | napi_key_skip_symbols),
                                    napi_key_numbers_to_strings, &names) != napi_ok)
      throw Napi::Error::New(env);
    const Napi::Array keys(env, names);
    if (keys.Length() == 0) return "{}";
    juce::StringArray parts;
    for (std::uint32_t i = 0; i < keys.Length(); ++i) {
      const Napi::Value key = keys.Get(i);
      parts.add("\"" + utf8(key.ToString()) + "\": " + formatValue(object.Get(key), depth + 1));
    }
    return "{ " + parts.joinIntoString(", ") + " }";
  } catch (const Napi::Error&) {
    return "{}";
  }
}

// As a standard stream writes a double by default: six significant digits.
juce::String formatNumber(double value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

juce::String formatValue(const Napi::Value& value, int depth) {
  switch (value.Type()) {
    case napi_string: return "\"" + utf8(value.As<Napi::String>()) + "\"";
    case napi_number: return formatNumber(value.As<Napi::Number>().DoubleValue());
    case napi_boolean: return value.As<Napi::Boolean>().Value() ? "true" : "false";
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_function: return "[Function]";
    case napi_object:
      if (value.IsBuffer()) return "[Buffer]";
      if (value.IsArray()) return "[Array]" + formatProperties(value.As<Napi::Object>(), depth);
      return "[Object]" + formatProperties(value.As<Napi::Object>(), depth);
    default: return "[Unknown Type]";
  }
}

}  // namespace

juce::String formatNapiValue(const Napi::Value& value) { return formatValue(value, 0); }

juce::String formatNapiArgs(const Napi::CallbackInfo& info) {
  juce::StringArray parts;
  for (std::size_t i = 0; i < info.Length(); ++i) parts.add(formatValue(info[i], 0));
  return "{ " + parts.joinIntoString(", ") + " }";
}

void audioLogNapiArgs(const Napi::CallbackInfo& info, const juce::String& name) {
  if (Logger::IsEnabled(LogLevel::Audio)) TSO_LOG(LogLevel::Audio, "[" + name + "] " + formatNapiArgs(info));
}

void traceLogNapiArgs(const Napi::CallbackInfo& info, const juce::String& name) {
  if (Logger::IsEnabled(LogLevel::Trace)) TSO_LOG(LogLevel::Trace, "[" + name + "] " + formatNapiArgs(info));
}

void verboseLogNapiArgs(const Napi::CallbackInfo& info, const juce::String& name) {
  if (Logger::IsEnabled(LogLevel::Trace)) TSO_LOG(LogLevel::Trace, "[" + name + "] " + formatNapiArgs(info));
}

void infoLogNapiArgs(const Napi::CallbackInfo& info) {
  if (Logger::IsEnabled(LogLevel::Info)) TSO_LOG(LogLevel::Info, formatNapiArgs(info));
}

void throwArgumentError(const Napi::CallbackInfo& info, const juce::String& text) {
  infoLogNapiArgs(info);
  TSO_LOG(LogLevel::Error, text);
  throw Napi::TypeError::New(info.Env(), text.toStdString());
}

}  // namespace tessaro
