#pragma once
// The FFmpeg demuxer and decoder pair under every reader of compressed audio: one input (a local
// file or a "tso-stream://" track), its best audio stream and the decoder for it, and resamplers
// to packed float at the rate a reader asks for. Media is opened only through the guarded input
// of common/media-input.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/media-input/held_file.h"
#include "common/media-input/media_input.h"
#include "engine/codec/ffmpeg/source_file.h"
#include "engine/codec/resample/frame_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace tessaro::audio_engine::codec {

class AudioBase {
 public:
  // Opens the input and its decoder (threads 0 or below: one per hardware thread). Throws
  // AudioContextException; nothing stays open when it throws.
  // A held source file is read as it was opened, whatever its path names by now, and the reading
  // fails once a change alters its audio (media::HeldFile); a path is opened here.
  AudioBase(const SourceFile& source, int threads);
  // An object without input (a frame table rebuilt from a stored record).
  AudioBase();
  virtual ~AudioBase();
  AudioBase(const AudioBase&) = delete;
  AudioBase& operator=(const AudioBase&) = delete;

  // True when the decoder is one of FFmpeg's PCM codecs.
  bool isPcm() const noexcept;
  // Back to the start of the best audio stream, with a decoder emptied of earlier packets.
  void rewind();
  // A new decoder with no state from earlier packets.
  void reopenCodec(int threads);
  // A converter to packed float at outputRate in the default layout of the stream's channel count,
  // ready for the codec's parameters; each frame is then converted from its own rate and layout.
  std::unique_ptr<FrameConverter> makeResampler(int outputRate) const;
  // Whether a decoded frame is one for the converters: it carries data for its own channels
  // (frameHasData) in the stream's sample format. A frame in another format (a stream that changes
  // its format mid-way, as two streams written one after the other can) is not taken and is
  // remembered, so that the decode fails with refuseFormatChange instead of misreading it.
  bool takesFrame(const AVFrame& frame) noexcept;
  // Throws AudioContextException "The audio's sample format changes within the stream (<the
  // stream's format>, then <the frame's>)" once takesFrame has met such a frame.
  void refuseFormatChange() const;

  AVFormatContext* formatContext() const noexcept { return input_ ? input_->context() : nullptr; }
  AVCodecContext* codecContext() const noexcept { return codec_; }
  // The stream that every reader of the family decodes; negative when there is none.
  int bestAudioStream() const noexcept;
  const std::string& source() const noexcept { return source_; }
  // The file that a local input reads, for further readers of the same source; null for a stream.
  const std::shared_ptr<const media::HeldFile>& heldFile() const noexcept { return file_; }

  // After av_read_frame failed with code: 0 when the data simply ended, otherwise the error that
  // broke the reading (a failed read of the file or stream is not its end).
  int readFailure(int code) const noexcept;
  // "Could not read the input (<FFmpeg's text>): <source>"
  std::string readFailureText(int failure) const;

 protected:
  void close() noexcept;

 private:
  void openInput(const std::string& path);
  void openHeldInput(std::shared_ptr<const media::HeldFile> file);
  void openStreamInput(const std::string& url);
  void openCodec(int threads);

  std::shared_ptr<const media::HeldFile> file_;
  std::optional<media::MediaInput> input_;
  AVCodecContext* codec_ = nullptr;
  // The decoder's sample format once opened: some decoders change their context's as they decode.
  AVSampleFormat streamFormat_ = AV_SAMPLE_FMT_NONE;
  // The first other sample format a frame came in, AV_SAMPLE_FMT_NONE while there was none.
  std::atomic<int> changedFormat_{AV_SAMPLE_FMT_NONE};
  std::string source_;
};

// True when the frame carries sample data for the reader's codec: every one of the first
// `channels` planes of a planar format, or the one buffer of a packed format.
bool frameHasData(const AudioBase& reader, const AVFrame& frame, int channels) noexcept;

// The stream's duration in seconds when it gives one, else the container's, else 0.
double durationSeconds(const AVFormatContext& context, int stream) noexcept;

// "900 bytes", "12 kB", "3.2 MB".
std::string sizeText(std::uint64_t bytes);

// "2 channels (stereo), fltp, 44100 Hz".
std::string describeFormat(const AVChannelLayout& layout, AVSampleFormat format, int rate);

// The format that FFmpeg finds behind an ID3v2 tag of about 1 MiB or more, whose size defeats its
// own probe; none otherwise.
const AVInputFormat* probeBehindId3(const std::string& path);
const AVInputFormat* probeBehindId3(const media::HeldFile& file);

}  // namespace tessaro::audio_engine::codec
