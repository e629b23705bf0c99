#pragma once
// Decodes a run of frame-table entries, or a range of time stamps, into float planes at an output
// rate, lined up with a decode of the whole source from its start: the decoder is warmed up on
// earlier entries and the resampler gets the phase and history it has at that place.
#include <cstdint>
#include <memory>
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

  // False when the last decodeRange met frames that its fresh resampler cannot line up with a
  // decode from the start: a source at its own rate whose later part is at another rate (it is
  // decoded by entries instead, whose resume points give that part's phase).
  bool linedUp() const noexcept { return linedUp_; }

 private:
  int beginDecode();
  // Converts the frame, into the planes when `kept`, else for the resampler's history only; a frame
  // that begins a new part first ends the one before (its tail kept when its last frame was).
  void resampleFrame(const AVFrame& frame, bool kept);
  // A decode that ends where the next frame begins a new part keeps the tail of the part it ends
  // in, as its last frame's entry counts it.
  void endBefore(const AVFrame& next);
  void drainResampler();
  // Before the first frame a decode converts: the silence (and, from a resume point, the carried
  // samples) that give the fresh resampler the phase a decode from the start has at `entry`.
  void prime(const AVFrame& frame, std::int32_t entry);
  void feedSilence(const AVFrame& like, std::int64_t samples);
  void feedCarried(const AVFrame& like, const ResumePoint& resume);
  // The next frame of the stream (silence for a refused packet): 1 a frame, 0 the input ended.
  int nextFrame(int stream, bool& flushed);
  void keep(const AVFrame& frame);

  std::unique_ptr<FrameConverter> converter_;
  int outputRate_ = 0;
  int sourceRate_ = 0;
  int channels_ = 0;
  std::int32_t frames_ = 0;
  std::vector<std::vector<float>> planes_;
  std::int64_t firstPts_ = -1;
  std::int64_t lastPts_ = -1;
  bool linedUp_ = true;

  PacketHandle packet_;
  FrameHandle frame_;
  std::int64_t lastFrameSamples_ = 0;
  bool lastConvertedKept_ = false;

  // How the decode in progress primes its resampler (set by decodePackets).
  struct Priming {
    bool pending = false;
    bool fromResume = false;  // the resume point's carried samples are the history
    std::int32_t first = 0;
    const std::vector<FramePacket>* entries = nullptr;
    const ResumePoint* resume = nullptr;
  };
  Priming priming_;
};

// Entries that a decoder is started before the wanted one, by codec.
int prerollPackets(AVCodecID codec) noexcept;

// Whether decodePackets reads the carried samples of a resume point as its resampler's history,
// in place of the frames decoded before the wanted one: Opus (whose frames decoded after a seek
// are not a decode's from the start) and WMA. Any other codec, Vorbis among them, warms its
// resampler up on the frames decoded before the wanted one, which fill its filter; only the
// point's input position counts for it.
bool resumesFromCarriedSamples(AVCodecID codec) noexcept;

}  // namespace tessaro::audio_engine::codec
