/*
 * Reports how an MP3 is read: its header, tag and timeline, and whether the timeline follows the
 * file's frame map. The bytes come from a path or a Buffer, scanMp3Stream collects the stream's
 * facts, and checkAgainstFrameMap derives the timeline from them and from estimated decode facts.
 * Input without a frame map or a first header gives null, not an error.
 */
#include "rekordbox-addon/js/functions/mp3_timeline_function.h"

#include <span>
#include <string>

#include "addon-common/view_bytes.h"
#include "rekordbox-addon/audio/decoding/frame_map_check.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"
#include "rekordbox-addon/js/functions/waveform_functions.h"
#include "rekordbox-addon/js/inputs/beat_grid_input.h"
#include "rekordbox-addon/js/readers/prefix_rule.h"
#include "rekordbox-addon/js/readers/property_readers.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

constexpr const char* kName = "mp3Timeline";

// The header the report shows: the frame map's, or the one a decoder reads.
struct StreamHeader {
  // 0 means that no header was found; 25 stands for MPEG 2.5 and is reported as the number 2.5.
  std::int32_t version = 0;
  std::int32_t layer = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channelMode = 0;
  std::int32_t samplesPerFrame = 0;
};

// Shows the map's values when the map has no issue, or when it is all there is. A map with an
// issue gives way to the first header if one was found. mp3Timeline has already returned null when
// both are missing.
StreamHeader chosenHeader(const Mp3StreamInfo& stream) {
  if (stream.issue == FrameMapIssue::NONE || (stream.frameMapFound && stream.firstHeader.version == 0)) {
    return {stream.mapVersion, stream.mapLayer, stream.mapSampleRate, stream.mapChannelMode, stream.samplesPerFrame};
  }
  const MpegHeader& header = stream.firstHeader;
  return {header.version, header.layer, header.sampleRate, header.channelMode, header.samplesPerFrame};
}

const char* channelModeName(std::int32_t mode) {
  switch (mode) {
    case 0:
      return "stereo";
    case 1:
      return "joint";
    case 2:
      return "dual";
    // Mode 3 is mono, and any value outside 0 to 3 is reported as mono too.
    default:
      return "mono";
  }
}

Napi::Value tagToJs(Napi::Env env, const Mp3StreamInfo& stream) {
  static const char* const kinds[] = {"Xing", "Info", "VBRI"};
  // Kinds count from 1, so kind 3 is kinds[2], "VBRI". The range check keeps the index inside the
  // table, and other values mean no tag.
  if (stream.tagKind < 1 || stream.tagKind > 3) return env.Null();
  Napi::Object tag = Napi::Object::New(env);
  tag.Set("kind", kinds[stream.tagKind - 1]);
  tag.Set("encoder", Napi::String::New(env, stream.encoder));
  // A negative delay or padding means that the tag gave none, so the property is left out; 0 is a
  // real value and is reported.
  if (stream.encoderDelay >= 0) tag.Set("encoderDelay", Napi::Number::New(env, stream.encoderDelay));
  if (stream.encoderPadding >= 0) tag.Set("encoderPadding", Napi::Number::New(env, stream.encoderPadding));
  return tag;
}

}  // namespace

Napi::Value mp3Timeline(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  return withPrefix(env, "mp3Timeline: ", [&]() -> Napi::Value {
    Bytes file;  // read from the path, or copied from a Buffer over shared memory
    // May point into `file`, so `file` must outlive it and stay unchanged once this is set.
    std::span<const std::uint8_t> bytes;
    const bool fromPath = info[0].IsString();
    std::string path;
    if (fromPath) {
      path = info[0].As<Napi::String>().Utf8Value();
      if (!readWholeFile(path, file)) throw Napi::Error::New(env, std::string(kName) + ": cannot read " + path);
      bytes = file;
    } else if (info.Length() >= 1 && info[0].IsBuffer()) {
      // In place, but over a SharedArrayBuffer a copy taken now: another thread may write the bytes
      // while the scan and the timeline read them, more than once.
      bytes = addon::snapshotOf(addon::viewBytesOf(info[0]), file);
    } else {
      throw Napi::TypeError::New(env, std::string(kName) + ": expected (path: string | buffer: Buffer)");
    }
    // Read first, so that an unreadable path fails here and never reads as "no MP3".
    if (fromPath && !isMp3File(path)) return env.Null();

    const auto length = static_cast<std::int64_t>(bytes.size());
    const Mp3StreamInfo stream = scanMp3Stream(bytes.data(), length);
    if (!stream.frameMapFound && stream.firstHeader.version == 0) return env.Null();
    const AnalysisTimeline timeline = checkAgainstFrameMap(stream, bytes.data(), length, estimatedDecodeFacts(stream));
    const StreamHeader header = chosenHeader(stream);
    const bool frameMap = stream.frameMapFound;
    // Without a frame map the file counts as supported. With one, the timeline must follow the map
    // and the map must not be a silent Layer 1 map.
    const bool supported = (timeline.frameMapped && !isSilentLayer1Map(stream)) || !frameMap;

    Napi::Object report = Napi::Object::New(env);
    report.Set("supported", supported);
    if (!supported) {
      // An issue of the map itself is named first; a refused map that has none is reported as
      // DECODE_MISMATCH.
      report.Set("reason", stream.issue != FrameMapIssue::NONE ? frameMapIssueName(stream.issue) : "DECODE_MISMATCH");
    }
    report.Set("reader", frameMap ? "frameMap" : "coreAudio");
    report.Set("version", Napi::Number::New(env, header.version == 25 ? 2.5 : header.version));
    report.Set("layer", Napi::Number::New(env, header.layer));
    report.Set("sampleRate", Napi::Number::New(env, header.sampleRate));
    report.Set("channelMode", channelModeName(header.channelMode));
    report.Set("samplesPerFrame", Napi::Number::New(env, header.samplesPerFrame));
    report.Set("leadSamples", Napi::Number::New(env, timeline.leadSamples));
    report.Set("lengthSamples", Napi::Number::New(env, static_cast<double>(timeline.lengthSamples)));
    report.Set("tag", tagToJs(env, stream));
    report.Set("decodeOffsetSamples", Napi::Number::New(env, static_cast<double>(timeline.decodeOffsetSamples)));
    report.Set("gaplessTrimSamples", Napi::Number::New(env, stream.gaplessTrimSamples));
    report.Set("warnings", warningsToJs(env, reportItemsOf(timeline.warnings)));
    return report;
  });
}

}  // namespace tessaro::exporter::rekordbox::js
