/*
 * Turns a file or an interleaved block of samples into an AudioBuffer at the target rate. For a
 * file, the path is checked and opened and an audio stream picked; packets then go to the decoder,
 * its frames to a Resampler, and the converted floats to the output channels, averaged per frame
 * when mono is asked for. The order at the end matters: the decoder is drained first, because its
 * last frames still feed the resampler, which is drained after it. Samples from memory need no
 * decoder, and no resampler when the rate already fits.
 */
#include "analysis/audio/audio_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "analysis/audio/resampler.h"
#include "analysis/ipc/exception.h"
#include "common/media-input/media_input.h"
#include "common/media-input/media_input_error.h"

namespace tessaro::inference::audio {
namespace {

using Channels = std::vector<std::vector<float>>;

std::string ffmpegText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Both lengths are rounded to whole minutes: a limit of 21600 s and audio of 22000 s read as
// "360-minute limit (367 min)".
[[noreturn]] void tooLong(double limitSeconds, double seconds) {
  throw AudioLoadError("AUDIO_TOO_LONG", "Audio is longer than the " + std::to_string(std::lround(limitSeconds / 60)) +
                                             "-minute limit (" + std::to_string(std::lround(seconds / 60)) + " min)");
}

// The file system's view first, so that its answers get their own codes.
void checkFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Copied at once, since building the messages below may change errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) throw AudioLoadError("FILE_NOT_FOUND", "File not found: " + path);
    if (error == EACCES || error == EPERM) throw AudioLoadError("FILE_ACCESS_DENIED", "Access denied: " + path);
    throw AudioLoadError("FILE_OPEN_FAILED", "Failed to open file: " + path + " (" + std::strerror(error) + ")");
  }
  if (S_ISDIR(info.st_mode)) throw AudioLoadError("FILE_OPEN_FAILED", "Failed to open file: " + path + " (a folder)");
  // A pipe without a writer would hold the open for ever, a device would be read without end.
  if (!S_ISREG(info.st_mode)) throw AudioLoadError("FILE_OPEN_FAILED", "Failed to open file: " + path + " (not a regular file)");
  if (info.st_size == 0) throw AudioLoadError("FILE_EMPTY", "File is empty: " + path);
}

media::MediaInput openInput(const std::string& path) {
  try {
    return media::MediaInput::openPath(path);
  } catch (const media::MediaInputError& error) {
    const int code = error.code();
    if (code == AVERROR(ENOENT)) throw AudioLoadError("FILE_NOT_FOUND", "File not found: " + path);
    if (code == AVERROR(EACCES) || code == AVERROR(EPERM)) {
      throw AudioLoadError("FILE_ACCESS_DENIED", "Access denied: " + path);
    }
    // EINVAL: FFmpeg found a format, but not one the audio input allows.
    if (code == AVERROR_INVALIDDATA || code == AVERROR(EINVAL)) throw AudioLoadError("FORMAT_UNRECOGNIZED", "Unrecognized audio format: " + path);
    throw AudioLoadError("FILE_OPEN_FAILED", "Failed to open file: " + path + " (" + ffmpegText(code) + ")");
  } catch (const std::system_error& error) {
    throw AudioLoadError("FILE_OPEN_FAILED", "Failed to open file: " + path + " (" + error.what() + ")");
  }
}

// FFmpeg's free functions take the address of a pointer and null it. The deleters hand over their
// own copy, so a unique_ptr can release the object when run() returns or throws.
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// A channel that is still empty reserves room for `expectedFrames`, so that it never moves while it
// grows.
void reserveRoom(Channels& output, std::size_t expectedFrames) {
  for (std::vector<float>& channel : output) {
    if (channel.capacity() == 0) channel.reserve(expectedFrames);
  }
}

// Appends converted frames, or their per-frame mean when a mono result is asked for.
void append(Channels& chunk, Channels& output, bool mono, std::size_t expectedFrames) {
  // Nothing converted yet: the output is left as it is, possibly still without channels.
  if (chunk.empty()) return;
  if (!mono) {
    output.resize(chunk.size());
    reserveRoom(output, expectedFrames);
    for (std::size_t c = 0; c < chunk.size(); ++c) output[c].insert(output[c].end(), chunk[c].begin(), chunk[c].end());
  } else {
    output.resize(1);
    reserveRoom(output, expectedFrames);
    const std::size_t frames = chunk.front().size();
    const float divisor = static_cast<float>(chunk.size());
    const std::size_t start = output[0].size();
    // The new frames start at zero, collect the sum of the channels and are then divided: 0.5 and
    // -0.1 give 0.2. Work begins at `start`, so frames appended earlier are not divided a second
    // time.
    output[0].resize(start + frames, 0.0f);
    for (const std::vector<float>& channel : chunk) {
      for (std::size_t i = 0; i < frames; ++i) output[0][start + i] += channel[i];
    }
    for (std::size_t i = 0; i < frames; ++i) output[0][start + i] /= divisor;
  }
  // The resampler appends to the chunk, so samples left here would be added to the output twice.
  // clear() keeps the capacity for the next frame.
  for (std::vector<float>& channel : chunk) channel.clear();
}

std::size_t framesOf(const Channels& channels) { return channels.empty() ? 0 : channels.front().size(); }

// One decode of one file. It keeps references to the path and options, which must outlive it, and
// run() moves the output away, so an object serves a single run.
class FileDecoder {
 public:
  FileDecoder(const std::string& path, const AudioDecodeOptions& options) : path_(path), options_(options) {}

  AudioBuffer run() {
    checkFile(path_);
    media::MediaInput input = openInput(path_);
    AVFormatContext* format = input.context();
    // Reads ahead in the file to fill in stream details that the header may not give; the stream
    // choice and the duration below rely on them.
    if (const int code = avformat_find_stream_info(format, nullptr); code < 0) {
      throw AudioLoadError("FORMAT_UNRECOGNIZED", "Unrecognized audio format: " + path_ + " (" + ffmpegText(code) + ")");
    }
    const AVCodec* codec = nullptr;
    // Picks the stream and its decoder together. A stream without a decoder has its own error
    // code, so it must be told apart before the general test for negative results.
    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex == AVERROR_DECODER_NOT_FOUND) {
      throw AudioLoadError("CODEC_UNSUPPORTED", "Unsupported audio codec in " + path_);
    }
    if (streamIndex < 0) throw AudioLoadError("NO_AUDIO_STREAM", "No audio stream in " + path_);
    AVStream* stream = format->streams[streamIndex];
    // An unknown duration is 0 and passes this test; the frame count checked in the loop then
    // enforces the limit.
    const double duration = knownDuration(format, stream);
    if (duration > options_.maxDurationSeconds) tooLong(options_.maxDurationSeconds, duration);
    // Room for what the file says it holds (a second more, at most an hour): a buffer that grew by
    // doubling would hold up to twice its audio for a moment, and copy it meanwhile.
    expectedFrames_ = static_cast<std::size_t>(std::min(duration + 1.0, 3601.0) * options_.targetRate);

    std::unique_ptr<AVCodecContext, CodecContextDeleter> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
      throw AudioLoadError("CODEC_UNSUPPORTED", std::string("Cannot open the ") + codec->name + " decoder for " + path_);
    }
    if (decoder->ch_layout.nb_channels < 1 || decoder->sample_rate < 1) {
      throw AudioLoadError("DECODE_FAILED", "Decoding failed: the stream names no channels or rate");
    }
    checkFileRate(decoder->sample_rate);

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) throw std::bad_alloc();
    // The limit in output frames: with the defaults 21600 * 44100 = 952560000, which fits the
    // 32-bit count AudioBuffer returns.
    const double limitFrames = options_.maxDurationSeconds * options_.targetRate;
    // Below any real fraction by a full step, so the first one is reported even when it is 0.
    float reported = -1.0f;
    for (;;) {
      const int read = av_read_frame(format, packet.get());
      if (read == AVERROR_EOF) break;
      if (read < 0) throw AudioLoadError("DECODE_FAILED", "Decoding failed: " + ffmpegText(read));
      // Asked after a packet of any stream is read, so a long run of non-audio packets can be
      // cancelled too.
      if (options_.cancelled && options_.cancelled()) {
        throw AudioLoadError("CANCELLED", "Decoding cancelled: " + path_);
      }
      if (packet->stream_index == streamIndex) {
        if (duration > 0 && packet->pts != AV_NOPTS_VALUE && options_.progress) {
          // The packet's time over the whole duration: pts 441000 in units of 1/44100 s is 10 s,
          // and of 40 s that is 0.25. The clamp covers timestamps before zero or past the declared
          // end.
          const float fraction = static_cast<float>(
              std::min(1.0, std::max(0.0, packet->pts * av_q2d(stream->time_base) / duration)));
          if (fraction - reported >= 0.01f) {
            reported = fraction;
            options_.progress(fraction);
          }
        }
        send(decoder.get(), packet.get(), frame.get());
      }
      // Releases the packet's data before the next read, also for packets of streams that are not
      // decoded.
      av_packet_unref(packet.get());
      // Counts what was really produced, so a file with a missing or too short declared duration
      // stops soon after it passes the limit.
      if (static_cast<double>(framesOf(output_)) > limitFrames) {
        tooLong(options_.maxDurationSeconds, static_cast<double>(framesOf(output_)) / options_.targetRate);
      }
    }
    // The null packet marks the end of the stream and makes the decoder give up the frames it
    // still holds.
    send(decoder.get(), nullptr, frame.get());
    // There is no resampler when no frame was ever decoded.
    if (resampler_) {
      resampler_->flush(chunk_);
      append(chunk_, output_, options_.mono, expectedFrames_);
    }
    // Checked again because draining the decoder and the resampler may have added frames since the
    // last packet.
    if (static_cast<double>(framesOf(output_)) > limitFrames) {
      tooLong(options_.maxDurationSeconds, static_cast<double>(framesOf(output_)) / options_.targetRate);
    }
    if (options_.progress) options_.progress(1.0f);
    // Without a single decoded frame the result still has the expected number of channels, each of
    // them empty.
    if (output_.empty()) output_.resize(options_.mono ? 1 : static_cast<std::size_t>(decoder->ch_layout.nb_channels));
    return AudioBuffer(std::move(output_), options_.targetRate);
  }

 private:
  // Applied to the rate the stream declares and again to frames whose rate differs from the
  // current one, since a frame can disagree with the header.
  void checkFileRate(int rate) const {
    if (rate < kLowestSampleRate || rate > kHighestSampleRate) {
      throw AudioLoadError("DECODE_FAILED", "Decoding failed: the file declares a sample rate of " + std::to_string(rate) +
                                                " Hz, outside the " + std::to_string(kLowestSampleRate) + " to " +
                                                std::to_string(kHighestSampleRate) + " Hz that can be read: " + path_);
    }
  }

  // Seconds from the container, else from the stream, else 0 for unknown, which also turns off
  // progress reports before the final 1.0. The container counts in AV_TIME_BASE units, so
  // 180000000 is 180 s; the stream uses its own time base.
  static double knownDuration(const AVFormatContext* format, const AVStream* stream) {
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      return static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) return stream->duration * av_q2d(stream->time_base);
    return 0.0;
  }

  // Feeds one packet (null: the end) and converts every frame it gives.
  void send(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame) {
    const int sent = avcodec_send_packet(decoder, packet);
    // A damaged packet is skipped, as players do; the rest of the file still counts.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR_EOF) {
      throw AudioLoadError("DECODE_FAILED", "Decoding failed: " + ffmpegText(sent));
    }
    // A packet may give no frame or several. Reading until the decoder asks for more input
    // (EAGAIN) leaves it ready to take the next packet.
    for (;;) {
      const int received = avcodec_receive_frame(decoder, frame);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received == AVERROR_INVALIDDATA) continue;
      if (received < 0) throw AudioLoadError("DECODE_FAILED", "Decoding failed: " + ffmpegText(received));
      convert(frame);
      av_frame_unref(frame);
    }
  }

  void convert(const AVFrame* frame) {
    if (frame->sample_rate != rate_) checkFileRate(frame->sample_rate);
    AVChannelLayout layout{};
    // The resampler needs a definite layout, so an unspecified or invalid one is replaced by
    // FFmpeg's default for that channel count: two channels become stereo.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0) {
      av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&layout, &frame->ch_layout);
    }
    const auto format = static_cast<AVSampleFormat>(frame->format);
    if (!resampler_ || layout.nb_channels != channels_ || format != format_ || frame->sample_rate != rate_) {
      // A stream that changes its form mid-way starts a new conversion after draining the old one.
      if (resampler_) {
        // The old filter still holds the last samples before the change; they must be appended
        // before any frame of the new form.
        resampler_->flush(chunk_);
        append(chunk_, output_, options_.mono, expectedFrames_);
      }
      // Separate channels cannot change in number halfway, as the new ones would have no earlier
      // samples. A mono result can go on, because its mean is taken per chunk.
      if (!options_.mono && !output_.empty() && static_cast<int>(output_.size()) != layout.nb_channels) {
        av_channel_layout_uninit(&layout);
        throw AudioLoadError("DECODE_FAILED", "Decoding failed: the channel count changed mid-stream");
      }
      resampler_ = std::make_unique<Resampler>(layout, format, frame->sample_rate, options_.targetRate, "file");
      // Remembered from the frame, so that the next one with the same form keeps this resampler
      // and its filter state.
      channels_ = layout.nb_channels;
      format_ = format;
      rate_ = frame->sample_rate;
    }
    av_channel_layout_uninit(&layout);
    if (options_.mono) {
      // Mono goes through the chunk because the mean needs all channels of the converted frames
      // side by side.
      resampler_->convert(frame->extended_data, frame->nb_samples, chunk_);
      append(chunk_, output_, true, expectedFrames_);
      return;
    }
    // The channels themselves are kept: converted straight into them.
    output_.resize(static_cast<std::size_t>(channels_));
    reserveRoom(output_, expectedFrames_);
    resampler_->convert(frame->extended_data, frame->nb_samples, output_);
  }

  const std::string& path_;
  const AudioDecodeOptions& options_;
  std::unique_ptr<Resampler> resampler_;
  int channels_ = 0;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int rate_ = 0;
  // Frames to reserve per channel at the target rate: 180 s at 44100 gives 181 * 44100 = 7982100,
  // an unknown duration one second, 44100.
  std::size_t expectedFrames_ = 0;
  Channels chunk_;
  Channels output_;
};

}  // namespace

// The rate is checked before the file is touched, since later steps multiply and divide by it.
AudioBuffer decodeAudioFile(const std::string& path, const AudioDecodeOptions& options) {
  if (options.targetRate < 1) throw AudioLoadError("DECODE_FAILED", "decodeAudioFile: invalid target rate");
  return FileDecoder(path, options).run();
}

AudioBuffer loadAudioFromSamples(const float* samples, std::int32_t frames, std::int32_t channels,
                                 std::int32_t sampleRate, const AudioDecodeOptions& options) {
  if (samples == nullptr || frames <= 0 || channels <= 0 || sampleRate <= 0 || options.targetRate <= 0) {
    throw AudioLoadError("DECODE_FAILED", "loadAudioFromSamples: invalid input");
  }
  if (sampleRate < kLowestSampleRate || sampleRate > kHighestSampleRate) {
    throw AudioLoadError("DECODE_FAILED", "loadAudioFromSamples: a sample rate of " + std::to_string(sampleRate) +
                                              " Hz is outside " + std::to_string(kLowestSampleRate) + ".." +
                                              std::to_string(kHighestSampleRate));
  }
  const auto count = static_cast<std::size_t>(frames);
  const auto width = static_cast<std::size_t>(channels);
  // Mono is mixed before resampling, so only one channel has to be converted.
  const std::size_t kept = options.mono ? 1 : width;
  Channels planar(kept, std::vector<float>(count));
  if (options.mono) {
    const float divisor = static_cast<float>(channels);
    for (std::size_t i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < width; ++c) sum += samples[i * width + c];
      planar[0][i] = sum / divisor;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      // Frame i of channel c sits at i * width + c: in stereo, frame 3 of channel 1 is sample 7.
      for (std::size_t c = 0; c < width; ++c) planar[c][i] = samples[i * width + c];
    }
  }
  if (sampleRate == options.targetRate) return AudioBuffer(std::move(planar), sampleRate);

  AVChannelLayout layout{};
  av_channel_layout_default(&layout, static_cast<int>(kept));
  Channels output;
  {
    Resampler resampler(layout, AV_SAMPLE_FMT_FLTP, sampleRate, options.targetRate, "samples");
    av_channel_layout_uninit(&layout);
    std::vector<const std::uint8_t*> planes;
    for (const std::vector<float>& channel : planar) planes.push_back(reinterpret_cast<const std::uint8_t*>(channel.data()));
    resampler.convert(planes.data(), frames, output);
    // The resampler has taken in its input by now, so the source copy is released before the tail
    // is drained.
    planar.clear();
    resampler.flush(output);
  }
  if (framesOf(output) == 0) throw AudioLoadError("DECODE_FAILED", "loadAudioFromSamples: no samples produced");
  // AudioBuffer reports its frames as a 32-bit number, so a longer result is refused instead of
  // being cut.
  if (framesOf(output) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    tooLong(options.maxDurationSeconds, static_cast<double>(framesOf(output)) / options.targetRate);
  }
  return AudioBuffer(std::move(output), options.targetRate);
}

}  // namespace tessaro::inference::audio
