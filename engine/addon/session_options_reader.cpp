/*
 * Builds a SessionOptions from a JavaScript object, one key after another, checking types by hand
 * instead of coercing strings and numbers. A key that is absent or undefined leaves the result's
 * default in place, while null counts as given and is refused wherever a string, number or object
 * is required. Order matters in two places: videoAngleDirectory is read before the video export
 * factory is made from it, and the device check comes last because it looks at the message thread
 * and effects already stored in the result.
 */
#include "engine/addon/session_options_reader.h"

#include <cmath>
#include <string>

#include "engine/host/render/video_export.h"
#include "engine/video/export/render/native_video_kinds.h"

namespace tessaro::audio_engine::addon {
namespace {

// Never returns, so the callers below can use a value straight after their check.
[[noreturn]] void typeError(const Napi::Env& env, const std::string& text) {
  throw Napi::TypeError::New(env, text);
}

bool given(const Napi::Object& object, const char* key) {
  return object.Has(key) && !object.Get(key).IsUndefined();
}

// Functions pass too, since they can carry properties; null does not, so "stems: null" is refused.
bool isObject(const Napi::Value& value) { return value.IsObject() || value.IsFunction(); }

// Called without given() first, this makes a key mandatory: a missing one reads as undefined,
// which is no string. The message holds just the key passed in, so a bad stems.helper reports
// "helper must be a string".
std::string stringOf(const Napi::Object& object, const char* key) {
  const auto value = object.Get(key);
  if (!value.IsString()) typeError(object.Env(), std::string(key) + " must be a string");
  return value.As<Napi::String>().Utf8Value();
}

// The char8_t string tells std::filesystem that the bytes are UTF-8; plain char would be read in
// the platform's narrow encoding.
std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void readPath(const Napi::Object& object, const char* key, std::filesystem::path& target) {
  if (given(object, key)) target = pathOf(stringOf(object, key));
}

}  // namespace

host::SessionOptions parseSessionOptions(const Napi::Object& options) {
  const auto env = options.Env();
  host::SessionOptions result;
  readPath(options, "stemCache", result.stemCache);
  if (given(options, "stems")) {
    const auto value = options.Get("stems");
    if (!isObject(value)) typeError(env, "stems must be an object");
    const auto stems = value.As<Napi::Object>();
    host::StemsSettings settings;
    settings.helper = pathOf(stringOf(stems, "helper"));
    settings.models = pathOf(stringOf(stems, "models"));
    result.stems = std::move(settings);
  }
  readPath(options, "chunkMaps", result.chunkMaps);
  if (given(options, "chunkMapsMaxMB")) {
    const auto value = options.Get("chunkMapsMaxMB");
    // NaN stands in for a value that is no number, so the negated comparison below refuses it
    // together with a real NaN and anything under 1.
    const double megabytes = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : NAN;
    if (!(megabytes >= 1)) typeError(env, "chunkMapsMaxMB must be a number >= 1");
    // Beyond 2^64 bytes the count saturates instead of wrapping.
    const double bytes = std::floor(megabytes * 1048576.0);
    // The literal rounds to 2^64 as a double, so whatever lies below it fits the cast, which would
    // be undefined for larger values or infinity. 1.5 gives 1572864 bytes.
    result.chunkMapsMaxBytes = bytes >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
  }
  if (given(options, "effects")) {
    const auto value = options.Get("effects");
    if (!isObject(value)) typeError(env, "effects must be an object");
    const auto effects = value.As<Napi::Object>();
    host::EffectsSettings settings;
    settings.library = pathOf(stringOf(effects, "library"));
    settings.assets = pathOf(stringOf(effects, "assets"));
    // Optional, unlike library and assets: a value that is no string is passed over without an
    // error.
    if (const auto logFile = effects.Get("logFile"); logFile.IsString()) {
      settings.logFile = pathOf(logFile.As<Napi::String>().Utf8Value());
    }
    result.effects = std::move(settings);
  }
  if (given(options, "threads")) {
    const auto value = options.Get("threads");
    const double threads = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : NAN;
    if (!(threads >= 0)) typeError(env, "threads must be a number >= 0");
    // Fractions are cut off, so 2.7 gives 2 and 0.5 gives 0; huge values and infinity end at
    // UINT32_MAX.
    result.threads = threads >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(threads);
  }
  if (given(options, "messageThread")) {
    const auto mode = stringOf(options, "messageThread");
    if (mode == "caller") {
      result.messageThread = host::kCallerThread;
    } else if (mode == "render") {
      result.messageThread = host::kRenderThread;
    } else {
      typeError(env, "messageThread must be 'render' or 'caller'");
    }
  }
  readPath(options, "exportHelper", result.exportHelper);
  readPath(options, "streamingLibrary", result.streamingLibrary);
  readPath(options, "videoAngleDirectory", result.videoAngleDirectory);
  // The application's JavaScript worker lives in this process, so videos the engine cannot draw go to it.
  result.videoExportFactory = host::videoExportFactory(result.videoAngleDirectory, true);
  result.videoLayerKinds = video::nativeVideoKinds();
  result.reports = given(options, "reports") && options.Get("reports").ToBoolean().Value();
  if (given(options, "device")) {
    const auto value = options.Get("device");
    if (!isObject(value)) typeError(env, "device must be an object");
    const auto device = value.As<Napi::Object>();
    host::DeviceSettings settings;
    if (given(device, "output")) settings.output = stringOf(device, "output");
    if (device.Has("null")) settings.null = device.Get("null").ToBoolean().Value();
    if (given(device, "idleStopSeconds")) {
      const auto seconds = device.Get("idleStopSeconds");
      if (!seconds.IsNumber()) typeError(env, "device.idleStopSeconds must be a number");
      const double stored = seconds.As<Napi::Number>().DoubleValue();
      // Negative numbers and NaN both fail the comparison and become 0.
      settings.idleStopSeconds = stored > 0 ? stored : 0.0;
    }
    // A null device is exempt from both requirements.
    if (!settings.null && (result.messageThread != host::kCallerThread || !result.effects)) {
      typeError(env, "device needs messageThread 'caller' and effects");
    }
    result.device = std::move(settings);
  }
  return result;
}

}  // namespace tessaro::audio_engine::addon
