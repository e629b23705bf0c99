#pragma once
// Converts decoded frames to packed float at one output rate and channel count, each frame from
// its own rate and channel layout. A stream can change them part way (two recordings joined byte
// for byte, a chained Ogg): a frame in other parameters than the frames before it begins a new
// part, which a fresh resampler converts as if it were a file of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {

class FrameConverter {
 public:
  // Receives converted audio: `frames` frames of the output channels, interleaved.
  using Sink = std::function<void(const float* samples, std::int64_t frames)>;

  // Frames that would convert to more than this are not audio anyone decodes (no decode keeps
  // more than two hours); they are skipped.
  static constexpr std::int64_t kLongestFrameSeconds = 7200;

  // Ready for input in the given parameters (the codec's, until a frame brings others); `source`
  // names the input in the failure of a later part. Throws AudioContextException when they cannot
  // be converted.
  FrameConverter(const AVChannelLayout& layout, AVSampleFormat format, int rate, int outputRate, int outputChannels,
                 std::string source);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // True when the frame's rate or layout is not the current part's.
  bool startsNewPart(const AVFrame& frame) const noexcept;
  // Gets ready for the frame's part without converting anything: a fresh resampler when the frame
  // starts a new part or the part before was drained. Throws AudioContextException, its text
  // ending in ": <source>", when its parameters cannot be converted (a rate out of range, more
  // channels than the resampler mixes down).
  void prepare(const AVFrame& frame);
  // Converts the frame's samples from `offset` on, in slices of bounded size. A frame that starts
  // a new part gets a fresh resampler; what the old one still held is lost unless drain() gave it
  // out first. Returns the frames converted (none for a frame whose conversion fails). Throws
  // AudioContextException when a new part's parameters cannot be converted.
  std::int64_t convert(const AVFrame& frame, const Sink& sink, std::int64_t offset = 0);
  // Gives out what the resampler still holds of the current part; the next frame starts afresh.
  std::int64_t drain(const Sink& sink);
  // The current part's resampler closed and initialised afresh, as after a seek. Throws
  // AudioContextException "Could not initialize resampler (<FFmpeg's text>)" when it does not
  // initialise again.
  void restart();

  int inputRate() const noexcept { return rate_; }
  int outputRate() const noexcept { return outputRate_; }
  int outputChannels() const noexcept { return outputChannels_; }

 private:
  void configure(const AVChannelLayout& layout, AVSampleFormat format, int rate);

  SwrHandle resampler_;
  AVChannelLayout layout_{};
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int rate_ = 0;
  const int outputRate_;
  const int outputChannels_;
  const std::string source_;
  bool drained_ = false;
  std::vector<float> scratch_;
  std::vector<const std::uint8_t*> input_;
};

// Appends `frames` frames of interleaved samples, as a Sink receives them, to the planes: one plane
// per channel of the samples.
void appendToPlanes(const float* samples, std::int64_t frames, std::vector<std::vector<float>>& planes);

}  // namespace tessaro::audio_engine::codec
