#pragma once
// A PCM file at another rate than the one it is read at, converted window by window: any frames
// of its whole conversion, equal sample for sample to a decode from its start, converted from a
// little before them instead of from the start. A resampler between two fixed rates repeats
// itself every P input samples (the input rate over the rates' greatest common divisor): one
// started at a multiple of P gives, once its filter holds only input, the frames that a resampler
// started at the file's start gives there, Q (the output rate over the divisor) for every P.
// FFmpeg decodes the file and a FrameConverter converts it, as for every other reader of it, so
// the resampler is made as theirs and fed the same samples in the same format.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {

class ConvertedPcm : public AudioBase {
 public:
  // The source converted in windows when it can be: PCM at another rate than outputRate, of
  // 8000 Hz or more, whose period is at most 65536 samples, that FFmpeg reads from any sample
  // and that lasts no longer than a whole decode takes. Otherwise null, with the reason when
  // asked for. Throws what opening the source or reading its end throws.
  static std::unique_ptr<ConvertedPcm> open(const SourceFile& source, int outputRate, std::string* reason = nullptr);

  // Frames of the whole conversion.
  std::int64_t frames() const noexcept { return frames_; }
  int channels() const noexcept { return channels_; }
  // Frames [first, first + count) of the conversion, cut to its length; one plane per channel.
  // Samples that are not finite numbers come out as 0 and are counted. A read error of the file
  // throws std::runtime_error. One caller at a time.
  std::vector<std::vector<float>> convert(std::int64_t first, std::int64_t count);
  // Samples that were not finite numbers in what was converted so far.
  std::uint64_t nonFiniteSamples() const noexcept { return nonFinite_; }

 private:
  ConvertedPcm(const SourceFile& source, int outputRate);

  // Starts a conversion from input sample `from`, a multiple of the period; its frames count
  // from (from / P) * Q.
  void startAt(std::int64_t from);
  // Converts the next decoded frame into held_, or at the file's end drains the resampler into
  // it; false once nothing more comes. A read error throws.
  bool convertNext();
  // Drops the held frames before conversion frame `first`.
  void dropBefore(std::int64_t first);

  int outputRate_ = 0;
  int inputRate_ = 0;
  int channels_ = 0;
  int stream_ = -1;
  std::int64_t period_ = 0;           // input samples, P
  std::int64_t framesPerPeriod_ = 0;  // output frames, Q
  std::int64_t warmUp_ = 0;           // input samples converted before a window's first frame
  std::int64_t frames_ = 0;
  std::uint64_t nonFinite_ = 0;
  PacketHandle packet_;
  FrameHandle frame_;
  // The conversion under way: its converter (the one every decode of the source converts with),
  // where the next decoded frame has to start, how much it decoded, whether the file ended, and
  // the frames converted but not handed out yet.
  std::unique_ptr<FrameConverter> converter_;
  std::int64_t nextSample_ = 0;
  std::int64_t read_ = 0;
  bool flushed_ = false;
  bool ended_ = true;
  std::int64_t heldFirst_ = 0;
  std::vector<std::vector<float>> held_;
};

}  // namespace tessaro::audio_engine::codec
