#pragma once
// Decodes a run of frame-table entries, or a range of time stamps, into float planes at an output
// rate, lined up with a decode of the whole source from its start: the decoder is warmed up on
// earlier entries and the resampler gets the phase and history it has at that place.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"
#include "engine/codec/frames/frame_packet.h"
#include "engine/codec/frames/resume_point.h"

namespace tessaro::audio_engine::codec {

class AudioPacketDecoder : public AudioBase {
 public:
  AudioPacketDecoder(const SourceFile& source, int outputRate, int threads);

  // Decodes count frames starting with entry first. A read error of the input throws.
  void decodePackets(std::int32_t first, std::int32_t count, const std::vector<FramePacket>& entries,
                     const ResumePoint* resume);
  // Decodes the frames whose time stamps lie from start to end. A read error throws.
  void decodeRange(std::int64_t startPts, std::int64_t endPts);

  int outputRate() const noexcept { return outputRate_; }
  int sourceRate() const noexcept { return sourceRate_; }
  int channels() const noexcept { return channels_; }
  std::int32_t frames() const noexcept { return frames_; }
  std::vector<std::vector<float>>& planes() noexcept { return planes_; }
  std::int64_t firstPts() const noexcept { return firstPts_; }
  std::int64_t lastPts() const noexcept { return lastPts_; }

 private:
  int beginDecode();
  void resampleFrame(const AVFrame& frame, std::vector<std::vector<float>>& planes);
  // Converts the frame for the resampler's history and phase only; the output is dropped.
  void dropThroughResampler(const AVFrame& frame);
  void feedSilence(std::int64_t samples);
  void feedCarried(const ResumePoint& resume);
  void drainResampler();
  // The next frame of the stream (silence for a refused packet): 1 a frame, 0 the input ended.
  int nextFrame(int stream, bool& flushed);
  void keep(const AVFrame& frame);

  SwrHandle resampler_;
  int outputRate_ = 0;
  int sourceRate_ = 0;
  int channels_ = 0;
  std::int32_t frames_ = 0;
  std::vector<std::vector<float>> planes_;
  std::int64_t firstPts_ = -1;
  std::int64_t lastPts_ = -1;

  PacketHandle packet_;
  FrameHandle frame_;
  std::vector<float> scratch_;
  std::vector<std::vector<float>> discarded_;
  std::int64_t lastFrameSamples_ = 0;
};

// Entries that a decoder is started before the wanted one, by codec.
int prerollPackets(AVCodecID codec) noexcept;

// Whether decodePackets at another rate reads the carried samples of a resume point: as the
// resampler's history (Vorbis, Opus) or in place of the frames before the wanted one (WMA). Any
// other codec is warmed up on frames before the wanted one, which push the carried samples out of
// the resampler's filter; only the point's input position counts for it.
bool resumesFromCarriedSamples(AVCodecID codec) noexcept;

}  // namespace tessaro::audio_engine::codec
