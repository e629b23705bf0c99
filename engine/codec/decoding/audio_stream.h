#pragma once
// Plays a file or a streamed track from any position without decoding it all first: seek to an
// output frame, then read interleaved stereo float frames at the chosen rate. A seek lands on the
// exact output frame: the first decoded frame's time stamp tells which output frame its samples
// become.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {

class AudioStream : public AudioBase {
 public:
  // Throws AudioContextException or std::runtime_error; nothing stays open when it throws.
  AudioStream(const std::string& path, int outputRate);
  ~AudioStream() override;

  std::int64_t totalFrames() const noexcept;
  // Throws std::runtime_error "the stream cannot seek" (leaving the stream as it was) or
  // AudioContextException when the resampler does not restart.
  void seek(std::int64_t frame);
  // Writes up to count stereo frames (left, right); fewer only at the end of the source. A read
  // error of the input (not its end) throws std::runtime_error.
  std::uint64_t read(float* destination, std::uint64_t count);

 private:
  void decodeMore();
  void finishInput();
  void receiveFrames();
  void takeFrame(const AVFrame& frame);
  void append(const float* samples, std::int64_t frames);

  int outputRate_ = 0;
  int sourceRate_ = 0;
  int channels_ = 0;
  int streamIndex_ = -1;
  double duration_ = 0;
  std::int64_t startTime_ = 0;
  std::unique_ptr<FrameConverter> converter_;
  PacketHandle packet_;
  FrameHandle frame_;
  bool inputEnded_ = false;
  bool drained_ = false;
  std::vector<float> buffer_;
  std::uint64_t readOffset_ = 0;
  std::int64_t bufferPosition_ = 0;
  std::int64_t target_ = 0;
  bool align_ = false;
  std::int64_t lastFrameSamples_ = 0;
};

}  // namespace tessaro::audio_engine::codec
