/*
 * Gives JavaScript the waveforms of a track, from its audio file or from PCM the caller supplies,
 * and holds helpers that the generation and MP3 timeline functions share. Both entry points end in
 * waveformSetToJs. The PCM route checks the rate, splits the Buffer into channels, trims them
 * against the file and then analyses them.
 */
#include "rekordbox-addon/js/functions/waveform_functions.h"

#include <cmath>

#include "rekordbox-addon/audio/decoding/frame_map_check.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/waveforms/waveform_run.h"
#include "rekordbox-addon/js/inputs/beat_grid_input.h"
#include "rekordbox-addon/js/readers/prefix_rule.h"
#include "rekordbox-addon/js/readers/property_readers.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

constexpr std::int32_t kLowestRate = 4000;
constexpr std::int32_t kHighestRate = 768000;

}  // namespace

std::vector<ReportItem> reportItemsOf(const std::vector<AnalysisWarning>& warnings) {
  std::vector<ReportItem> items;
  items.reserve(warnings.size());
  for (const AnalysisWarning& warning : warnings) items.push_back({warning.code, warning.message});
  return items;
}

std::int32_t checkSampleRate(const Napi::Value& value, const std::string& name) {
  // A value that is no number becomes NaN, which fails both comparisons; the negated range test
  // below therefore refuses it too. The range also guarantees that the final cast fits, and
  // 44100.5 is refused by the trunc test.
  const double rate = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : NAN;
  if (!(rate >= kLowestRate && rate <= kHighestRate) || std::trunc(rate) != rate) {
    throw Napi::RangeError::New(value.Env(), name + " must be a whole number from " + std::to_string(kLowestRate) +
                                                 " to " + std::to_string(kHighestRate) + " Hz");
  }
  return static_cast<std::int32_t>(rate);
}

PcmAudio pcmFromBuffer(const Napi::Value& buffer, std::int32_t rate) {
  const std::span<const std::uint8_t> bytes = bufferView(buffer);
  // A trailing part of a frame is dropped: 10 bytes give 2 frames. readPcmOption refuses such
  // lengths before it calls this.
  const std::size_t frames = bytes.size() / 4;
  PcmAudio pcm;
  pcm.sampleRate = rate;
  pcm.left.resize(frames);
  pcm.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Samples are little-endian: bytes 0x34 0x12 give 0x1234. The cast restores the sign, so 0xFF
    // 0xFF, which is 65535 as an int, becomes -1.
    pcm.left[i] = static_cast<std::int16_t>(bytes[4 * i] | bytes[4 * i + 1] << 8);
    pcm.right[i] = static_cast<std::int16_t>(bytes[4 * i + 2] | bytes[4 * i + 3] << 8);
  }
  return pcm;
}

Napi::Object waveformSetToJs(Napi::Env env, const WaveformSet& set) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("pwav", bytesToBuffer(env, set.pwav));
  object.Set("pwv2", bytesToBuffer(env, set.pwv2));
  object.Set("pwv3", bytesToBuffer(env, set.pwv3));
  object.Set("pwv4", bytesToBuffer(env, set.pwv4));
  object.Set("pwv5", bytesToBuffer(env, set.pwv5));
  object.Set("pwv6", bytesToBuffer(env, set.pwv6));
  object.Set("pwv7", bytesToBuffer(env, set.pwv7));
  Napi::Array norm = Napi::Array::New(env, 3);
  for (std::uint32_t i = 0; i < 3; ++i) norm.Set(i, Napi::Number::New(env, set.norm[i]));
  object.Set("norm", norm);
  object.Set("warnings", warningsToJs(env, reportItemsOf(set.warnings)));
  return object;
}

Napi::Value waveformsFromAudio(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "expected (audioPath: string)");
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  return withPrefix(env, "waveformsFromAudio: ", [&] { return waveformSetToJs(env, waveformsFromFile(path)); });
}

Napi::Value waveformsFromPcm(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() < 3 || !info[0].IsBuffer() || !info[1].IsNumber() || !info[2].IsString()) {
    throw Napi::TypeError::New(env, "expected (pcm: Buffer, sampleRate: number, audioPath: string)");
  }
  // Checked before the samples are copied, so a bad rate costs no allocation.
  const std::int32_t rate = checkSampleRate(info[1], "sampleRate");
  PcmAudio pcm = pcmFromBuffer(info[0], rate);
  const std::string path = info[2].As<Napi::String>().Utf8Value();
  return withPrefix(env, "waveformsFromPcm: ", [&] {
    // Only the file's frame map is consulted: the PCM is lined up with it, or follows itself.
    trimSuppliedPcm(path, pcm);
    // Must follow the trim, since it describes the samples that are left, and must precede the
    // move of `pcm` in the next statement.
    const AnalysisTimeline timeline = timelineForFile(path, pcm);
    return waveformSetToJs(env, waveformsFromPcmTimeline(std::move(pcm), timeline));
  });
}

}  // namespace tessaro::exporter::rekordbox::js
