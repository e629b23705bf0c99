/*
 * Joins the two sides of an export through a registry keyed by id. createVideoExport reads the
 * options, builds the sink, registers a driver under the id and returns a feed for its audio.
 * attachVideoExport takes that driver by the same id and returns the VideoExport that runs it,
 * while videoExportProgress only reads counters. Values from JavaScript are converted by the small
 * helpers first, and a bad option throws before anything is registered.
 */
#include "engine/video/js/video_export_functions.h"

#include <memory>
#include <string>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/export/mp4/mp4_sink.h"
#include "engine/video/export/registry/export_registry.h"
#include "engine/video/export/sinks/tee_sink.h"
#include "engine/video/js/callback_sink.h"
#include "engine/video/js/video_export.h"
#include "engine/video/js/video_export_feed.h"
#include "engine/video/js/video_gl.h"
#include "engine/video/model/reading/parse_export_spec.h"

namespace tessaro::audio_engine::video {
namespace {

// Used when attachVideoExport's second argument is no number.
constexpr int kDefaultAttachTimeoutMs = 10000;

// Converts as JavaScript's String() does for most values, so a missing argument becomes the text
// "undefined", not an empty string.
std::string textOf(const Napi::Value& value) { return value.ToString().Utf8Value(); }

double numberOf(const Napi::Value& value) { return value.ToNumber().DoubleValue(); }

std::filesystem::path pathOf(const std::string& utf8) {
  // Going through char8_t has the bytes read as UTF-8 on every platform; from a plain string,
  // Windows would take them in its own code page and garble other letters.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

Napi::Value createVideoExport(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() < 2 || !(info[1].IsObject() || info[1].IsFunction())) {
    throw Napi::TypeError::New(env, "createVideoExport(id, { specJson, sampleRate, angleDirectory, sink | output })");
  }
  const std::string id = textOf(info[0]);
  const Napi::Object options = info[1].As<Napi::Object>();

  std::string error;
  std::optional<ExportSpec> spec = parseExportSpec(textOf(options.Get("specJson")), error);
  if (!spec) throw Napi::Error::New(env, "createVideoExport: " + error);

  ExportDriver::Options driverOptions;
  driverOptions.spec = std::move(*spec);
  driverOptions.sampleRate = core::saturatingCast<std::int32_t>(numberOf(options.Get("sampleRate")));
  driverOptions.angleDirectory = pathOf(textOf(options.Get("angleDirectory")));
  // The application's producer may push its next block only once the sink has had this one's.
  driverOptions.producerMayWaitForSink = true;
  if (options.Has("maxQueuedBlocks")) {
    // A queue that holds no block never takes audio: its producer would wait for ever.
    const std::int64_t blocks = core::saturatingCast<std::int64_t>(numberOf(options.Get("maxQueuedBlocks")));
    // Raised to 1 while still signed: 0 and -3 both become 1, whereas -3 cast straight to unsigned
    // would be a queue of nearly 2^64 blocks.
    driverOptions.maxQueuedBlocks = static_cast<std::uint64_t>(blocks < 1 ? 1 : blocks);
  }
  if (options.Has("stallTimeoutMs")) {
    driverOptions.stallTimeoutMs = core::saturatingCast<std::int32_t>(numberOf(options.Get("stallTimeoutMs")));
  }
  // Checked before the sinks are made, so an MP4 sink is not given a rate of 0 or less.
  if (driverOptions.sampleRate < 1) {
    throw Napi::TypeError::New(env, "createVideoExport: the sample rate must be a positive number of Hz");
  }

  std::unique_ptr<FrameSink> callbackSink;
  const Napi::Value sinkObject = options.Get("sink");
  // A sink that is neither object nor function is passed over, as is an output that is no string;
  // with nothing else given, the call ends in the TypeError below.
  if (options.Has("sink") && (sinkObject.IsObject() || sinkObject.IsFunction())) {
    callbackSink = std::make_unique<CallbackSink>(sinkObject.As<Napi::Object>());
    // This sink calls JavaScript, which may run only on its environment's own thread. It stays
    // false for a tee too, since the callback sink is half of it.
    driverOptions.sinkOnExportThreads = false;
  }
  std::unique_ptr<FrameSink> mp4Sink;
  const Napi::Value output = options.Get("output");
  if (options.Has("output") && output.IsString()) {
    Mp4SinkSettings settings;
    settings.output = pathOf(output.As<Napi::String>().Utf8Value());
    // Read from driverOptions because the parsed spec has been moved there.
    settings.encoder = driverOptions.spec.encoder;
    settings.sampleRate = driverOptions.sampleRate;
    mp4Sink = makeMp4Sink(settings, error);
    if (!mp4Sink) throw Napi::Error::New(env, "createVideoExport: " + error);
  }
  if (mp4Sink && callbackSink) {
    driverOptions.sink = std::make_unique<TeeSink>(std::move(mp4Sink), std::move(callbackSink));
  } else if (mp4Sink) {
    driverOptions.sink = std::move(mp4Sink);
  } else if (callbackSink) {
    driverOptions.sink = std::move(callbackSink);
  } else {
    throw Napi::TypeError::New(env, "createVideoExport: no sink and no output");
  }

  auto driver = std::make_shared<ExportDriver>(std::move(driverOptions));
  // Comes after all the option checks, so a throw above leaves no export under the id. The
  // registry and the feed then share the driver.
  registerExport(id, driver);
  return VideoExportFeed::make(env, std::move(driver));
}

Napi::Value attachVideoExport(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const std::string id = textOf(info[0]);
  // Wrapped as JavaScript's `| 0` does: 2^31 is a negative time-out (no wait), 2^32 + 100 is 100 ms.
  const int timeoutMs = info[1].IsNumber() ? jsmath::toInt32(numberOf(info[1])) : kDefaultAttachTimeoutMs;
  std::string refusal;
  bool native = false;
  // There are four outcomes: native gives { native: true }; no driver but a reason gives { refused
  // }; no driver and no reason gives null; a driver gives a VideoExport. native is tested first,
  // whatever else came back.
  std::shared_ptr<ExportDriver> driver = takeExport(id, timeoutMs, &refusal, &native);
  if (native) {
    Napi::Object result = Napi::Object::New(env);
    result.Set("native", true);
    return result;
  }
  if (!driver) {
    if (refusal.empty()) return env.Null();
    Napi::Object result = Napi::Object::New(env);
    result.Set("refused", refusal);
    return result;
  }
  if (info.Length() > 2 && info[2].IsObject()) {
    const Napi::Value angleDirectory = info[2].As<Napi::Object>().Get("angleDirectory");
    // Replaces the directory given to createVideoExport, and does so before the caller has a
    // VideoExport whose context() or run() could need it. A value that is no string leaves the
    // earlier one.
    if (angleDirectory.IsString()) driver->setAngleDirectory(pathOf(angleDirectory.As<Napi::String>().Utf8Value()));
  }
  return VideoExport::make(env, std::move(driver));
}

Napi::Value videoExportProgress(const Napi::CallbackInfo& info) {
  const std::optional<ExportProgress> progress = progressOf(textOf(info[0]));
  // An id without progress answers null rather than throwing, so it can be polled at any time.
  if (!progress) return info.Env().Null();
  return VideoExport::progressObject(info.Env(), *progress);
}

void addVideoExports(Napi::Env env, Napi::Object exports) {
  // The class is defined anew for each environment that loads the add-on, as a constructor can't
  // be shared between them.
  exports.Set("VideoGl", VideoGl::define(env));
  exports.Set("createVideoExport", Napi::Function::New(env, createVideoExport, "createVideoExport"));
  exports.Set("attachVideoExport", Napi::Function::New(env, attachVideoExport, "attachVideoExport"));
  exports.Set("videoExportProgress", Napi::Function::New(env, videoExportProgress, "videoExportProgress"));
}

}  // namespace tessaro::audio_engine::video
