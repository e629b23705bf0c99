/*
 * Decodes a file to sample planes, computes its peaks or reduces it to a waveform view, each as
 * one blocking call that returns its result by value. The cancel flag is polled around the
 * decoder's construction, while the peaks computation is handed the flag itself. Cancellation
 * leaves as an exception, so a caller gets a whole result or none.
 */
#include "engine/engine/services/service_jobs.h"

#include <stdexcept>
#include <utility>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/core/threads/cancelled.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr std::int32_t kViewRate = 44100;
constexpr std::int32_t kViewFrameLength = 256;
// A point covers 256 * 4 = 1024 frames, about 23.2 ms at 44100 Hz.
constexpr std::int32_t kViewFramesPerPoint = 4;
// The rates a decode may ask for, as the application's other decoders take them.
constexpr std::int32_t kLowestRate = 8000;
constexpr std::int32_t kHighestRate = 384000;

void check(const std::atomic<bool>& cancelled) {
  if (cancelled.load()) throw core::Cancelled();
}

}  // namespace

DecodedFile decodeJob(const std::string& path, std::int32_t sampleRate, const std::atomic<bool>& cancelled) {
  check(cancelled);
  // Both bounds are allowed: 8000 and 384000 pass, while 7999 throws before a decoder is made.
  if (sampleRate < kLowestRate || sampleRate > kHighestRate) {
    throw std::runtime_error("sampleRate out of range (8000..384000)");
  }
  codec::AudioDecoder decoder(path, sampleRate, codec::AudioDecoder::Options{});
  check(cancelled);
  DecodedFile decoded;
  decoded.sampleRate = decoder.outputRate();
  decoded.inputRate = decoder.inputRate();
  decoded.channels = decoder.channels();
  decoded.frames = decoder.frames();
  // Taken last, so that the figures above are read while the decoder still holds its planes.
  decoded.planes = std::move(decoder.planes());
  return decoded;
}

codec::Peaks peaksJob(const std::string& path, std::uint32_t peakCount, bool sparse,
                      const std::atomic<bool>& cancelled) {
  check(cancelled);
  return codec::computePeaks(path, peakCount, sparse, &cancelled);
}

WaveformView waveformViewJob(const std::string& path, const std::atomic<bool>& cancelled) {
  check(cancelled);
  codec::AudioDecoder decoder(path, kViewRate, codec::AudioDecoder::Options{});
  check(cancelled);
  const std::vector<std::vector<float>>& planes = decoder.planes();
  // Tested before planes[0] is used, which would be out of bounds without a channel.
  if (planes.empty()) throw std::runtime_error("no audio in " + path);
  const std::vector<float>& left = planes[0];
  const std::vector<float>& right = planes.size() >= 2 ? planes[1] : planes[0];
  const auto frames = static_cast<std::int32_t>(left.size());
  WaveformView result;
  result.view = core::computeAudioView(left.data(), right.data(), frames, kViewFrameLength, kViewFramesPerPoint);
  // The cast keeps the fraction: 66150 frames give 1.5 seconds, where an integer division would
  // give 1.
  result.duration = static_cast<double>(frames) / kViewRate;
  return result;
}

}  // namespace tessaro::audio_engine::engine
