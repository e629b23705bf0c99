/*
 * Encodes blocks of float samples to a FLAC, MP3, AAC, WAV or Ogg file through FFmpeg. The
 * constructor builds the muxer, encoder and sample converter, and open creates the file and writes
 * its header. Samples then collect per channel in pending_ until they fill an encoder frame, which
 * is converted, encoded and written as packets. The calls go open, write as often as needed, drain
 * for the remainder, then close. The public calls share one lock, and the first encoding or I/O
 * failure stays in ioError_, stops later writes and makes close delete the file.
 */
#include "engine/codec/ffmpeg/audio_file_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/long-paths/local_file.h"
#include "engine/codec/ffmpeg/av_error_text.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr int kQualityToLambda = 118;  // FFmpeg's FF_QP2LAMBDA

const AVCodec* encoderFor(AudioFileWriter::Format format, std::int32_t bitDepth) {
  switch (format) {
    case AudioFileWriter::Format::flac: return avcodec_find_encoder(AV_CODEC_ID_FLAC);
    case AudioFileWriter::Format::mp3:
      // LAME is preferred by name; the general lookup is the fallback for an FFmpeg built without
      // it.
      if (const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame")) return lame;
      return avcodec_find_encoder(AV_CODEC_ID_MP3);
    case AudioFileWriter::Format::adts: return avcodec_find_encoder(AV_CODEC_ID_AAC);
    case AudioFileWriter::Format::wav:
      // Depths other than 32 and 24 become 16-bit. The sample format that setUp chooses for WAV
      // follows the same split and must stay in step with it.
      return avcodec_find_encoder(bitDepth == 32   ? AV_CODEC_ID_PCM_F32LE
                                  : bitDepth == 24 ? AV_CODEC_ID_PCM_S24LE
                                                   : AV_CODEC_ID_PCM_S16LE);
    case AudioFileWriter::Format::ogg: return avcodec_find_encoder(AV_CODEC_ID_VORBIS);
  }
  return nullptr;
}

}  // namespace

const char* AudioFileWriter::muxerName(Format format) noexcept {
  switch (format) {
    case Format::flac: return "flac";
    case Format::mp3: return "mp3";
    case Format::adts: return "adts";
    case Format::wav: return "wav";
    case Format::ogg: return "ogg";
  }
  return "";
}

AudioFileWriter::AudioFileWriter(std::string path, Format format, Settings settings)
    : path_(std::move(path)), format_(format), settings_(settings) {
  if (settings_.channels != 1 && settings_.channels != 2) {
    throw std::runtime_error("The encoder writes mono or stereo, not " + std::to_string(settings_.channels) +
                             " channels");
  }
  // One queue per channel; encodePending takes the number of channels it interleaves from this
  // size.
  pending_.resize(static_cast<std::size_t>(settings_.channels));
  // The engine keeps FFmpeg quiet, as its readers do.
  av_log_set_level(AV_LOG_QUIET);
  setUp();
}

AudioFileWriter::~AudioFileWriter() {
  // Read before release, which clears open_. After a completed close open_ is already false, so
  // the destructor leaves a finished file alone.
  const bool failedWhileOpen = open_ && !ioError_.empty();
  release();
  if (failedWhileOpen) removeIncompleteFile();
}

// Runs from the constructor alone, and release frees what it builds, so one object writes at most
// one file.
void AudioFileWriter::setUp() {
  // Frees the partly built contexts before the exception is made, because the destructor does not
  // run when the constructor throws.
  auto fail = [this](const std::string& message) {
    release();
    return std::runtime_error(message);
  };
  const char* muxer = muxerName(format_);
  if (avformat_alloc_output_context2(&output_, nullptr, muxer, path_.c_str()) < 0 || output_ == nullptr) {
    throw fail("Could not allocate output format context");
  }
  const AVCodec* codec = encoderFor(format_, settings_.bitDepth);
  if (codec == nullptr) throw fail(std::string("Could not find codec for ") + muxer);
  stream_ = avformat_new_stream(output_, codec);
  if (stream_ == nullptr) throw fail("Could not create new stream");
  streamIndex_ = stream_->index;
  encoder_ = avcodec_alloc_context3(codec);
  if (encoder_ == nullptr) throw fail("Could not allocate codec context");

  switch (format_) {
    case Format::flac:
      // FLAC is written with 16 or 24 bits: each depth other than 16 travels in 32-bit samples of
      // which 24 bits count, so a setting of 32 also gives 24.
      encoderFormat_ = settings_.bitDepth == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
      encoder_->compression_level = 5;
      encoder_->bits_per_raw_sample = settings_.bitDepth == 16 ? 16 : 24;
      encoder_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
      break;
    case Format::mp3:
      encoderFormat_ = AV_SAMPLE_FMT_FLTP;
      // The setting is in thousands of bits per second: 192 becomes 192000, and zero or less
      // selects 320000.
      encoder_->bit_rate = settings_.bitrate > 0 ? std::int64_t{settings_.bitrate} * 1000 : 320000;
      if (settings_.variableBitRate && settings_.quality >= 0) {
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
        // Quality is capped at 9 before scaling, so a setting of 12 gives 9 * 118 = 1062.
        encoder_->global_quality = std::min(settings_.quality, 9) * kQualityToLambda;
      }
      break;
    case Format::adts:
      encoderFormat_ = AV_SAMPLE_FMT_FLTP;
      encoder_->bit_rate = settings_.bitrate > 0 ? std::int64_t{settings_.bitrate} * 1000 : 128000;
      encoder_->profile = FF_PROFILE_AAC_LOW;
      encoder_->frame_size = 1024;
      if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      break;
    case Format::wav:
      encoderFormat_ = settings_.bitDepth == 32   ? AV_SAMPLE_FMT_FLT
                       : settings_.bitDepth == 24 ? AV_SAMPLE_FMT_S32
                                                  : AV_SAMPLE_FMT_S16;
      encoder_->bits_per_raw_sample = settings_.bitDepth == 32 ? 0 : settings_.bitDepth == 24 ? 24 : 16;
      encoder_->bit_rate = 0;
      break;
    case Format::ogg:
      encoderFormat_ = AV_SAMPLE_FMT_FLTP;
      if (settings_.quality >= 0) {
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
        encoder_->global_quality = std::min(settings_.quality, 10) * kQualityToLambda;
      } else {
        encoder_->global_quality = 5 * kQualityToLambda;
      }
      // avcodec_open2 refuses an encoder marked experimental, as FFmpeg's own Vorbis encoder is,
      // unless this is set.
      encoder_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
      break;
  }
  encoder_->sample_rate = settings_.rate;
  encoder_->sample_fmt = encoderFormat_;
  // Mono is front centre, stereo front left and right: FFmpeg's default layouts of those counts.
  av_channel_layout_default(&encoder_->ch_layout, settings_.channels);
  // One tick is one sample, which lets encodePending use its running sample count as the
  // timestamp.
  encoder_->time_base = AVRational{1, settings_.rate};
  stream_->time_base = encoder_->time_base;

  if (const int opened = avcodec_open2(encoder_, codec, nullptr); opened < 0) {
    throw fail("Could not open codec: " + avErrorText(opened));
  }
  if (avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) {
    throw fail("Could not copy codec parameters to stream");
  }
  resampler_ = swr_alloc();
  if (resampler_ == nullptr) throw fail("Could not allocate resampler context");
  AVChannelLayout input{};
  av_channel_layout_default(&input, settings_.channels);
  // Rate and channels are equal on both sides, so the converter just turns packed float into the
  // encoder's sample format, and the number of frames stays the same.
  const bool configured = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoderFormat_, settings_.rate, &input,
                                              AV_SAMPLE_FMT_FLT, settings_.rate, 0, nullptr) >= 0 &&
                          swr_init(resampler_) >= 0;
  av_channel_layout_uninit(&input);
  if (!configured) throw fail("Could not initialize resampler");
}

// Returns false in every case, so that a caller can record the error and fail in one statement. A
// code of zero leaves the text without FFmpeg's explanation.
bool AudioFileWriter::setError(const std::string& text, int code) {
  lastError_ = code < 0 ? text + ": " + avErrorText(code) + " (code: " + std::to_string(code) + ")" : text;
  return false;
}

void AudioFileWriter::noteIoFailure(const char* what, int code) {
  // Keeps the first failure, since later ones are often its consequences. Codes of zero or more
  // are not failures and are ignored.
  if (code >= 0 || !ioError_.empty()) return;
  ioError_ = std::string(what) + " " + path_ + ": " + avErrorText(code) + " (code: " + std::to_string(code) + ")";
}

bool AudioFileWriter::open() {
  std::lock_guard lock(lock_);
  if (open_) return setError("File is already open", 0);
  const std::string failure = "Failed to open output file '" + path_ + "'";
  try {
    paths::validatePath(path_);
  } catch (const std::system_error& error) {
    return setError(failure, AVERROR(error.code().value()));
  }
  // The path names a local file, whatever protocol name it may begin with.
  const std::string url = "file:" + path_;
  AVDictionary* options = nullptr;
  // Limits the open to FFmpeg's file protocol, so the path cannot lead to a network address.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return setError(failure, opened);
  if (const int header = avformat_write_header(output_, nullptr); header < 0) {
    avio_closep(&output_->pb);
    // The file exists by now but has no valid header. It is closed first because some systems do
    // not delete an open file.
    removeIncompleteFile();
    return setError("Error writing header", header);
  }
  open_ = true;
  flushed_ = false;
  return true;
}

// Queues a block and encodes as many whole frames as it completes. With a frame size of 1024, a
// block of 2500 samples gives two frames and leaves 452 pending for the next call or for drain.
// Channels beyond the configured count are ignored.
bool AudioFileWriter::write(const std::vector<std::vector<float>>& channels) {
  std::lock_guard lock(lock_);
  if (!open_) return setError("File is not open", 0);
  if (!ioError_.empty()) return setError(ioError_, 0);
  if (channels.size() < static_cast<std::size_t>(settings_.channels)) {
    return setError("Expected " + std::to_string(settings_.channels) + " channels, got " +
                        std::to_string(channels.size()),
                    0);
  }
  // pendingFrames_ counts the first channel alone and encodePending reads that many samples from
  // each queue, so a shorter second channel would be read past its end.
  if (settings_.channels == 2 && channels[1].size() != channels[0].size()) {
    return setError("Channels of different lengths", 0);
  }
  for (std::size_t c = 0; c < pending_.size(); ++c) pending_[c].insert(pending_[c].end(), channels[c].begin(), channels[c].end());
  pendingFrames_ += static_cast<std::int32_t>(channels[0].size());
  // PCM encoders report a frame size of 0 because they take any length; the block then goes
  // through as one frame.
  const std::int32_t frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : static_cast<std::int32_t>(channels[0].size());
  while (frameSize > 0 && pendingFrames_ >= frameSize) {
    if (!encodePending(frameSize)) return false;
  }
  if (!ioError_.empty()) return setError(ioError_, 0);
  return true;
}

// Needs at least `frames` samples in each queue. True means that the samples were consumed, not
// that they were written: encoder and write failures go to ioError_, which the callers check
// afterwards.
bool AudioFileWriter::encodePending(std::int64_t frames) {
  FrameHandle input(av_frame_alloc());
  if (!input) return setError("Could not allocate frame", 0);
  input->format = AV_SAMPLE_FMT_FLT;
  av_channel_layout_default(&input->ch_layout, settings_.channels);
  input->sample_rate = settings_.rate;
  input->nb_samples = static_cast<int>(frames);
  // Format, layout and sample count must be set before this call, which sizes the buffer from
  // them.
  if (const int allocated = av_frame_get_buffer(input.get(), 0); allocated < 0) {
    return setError("Could not allocate frame buffer", allocated);
  }
  auto* interleaved = reinterpret_cast<float*>(input->data[0]);
  for (std::int64_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < pending_.size(); ++c) interleaved[i * settings_.channels + static_cast<std::int64_t>(c)] = pending_[c][static_cast<std::size_t>(i)];
  }
  FrameHandle output(av_frame_alloc());
  if (!output) return setError("Could not allocate frame", 0);
  output->format = encoderFormat_;
  av_channel_layout_copy(&output->ch_layout, &encoder_->ch_layout);
  output->sample_rate = settings_.rate;
  output->nb_samples = static_cast<int>(frames);
  // The timestamp is the number of samples sent before, so the third frame of 1024 gets 2048.
  output->pts = written_;
  if (const int allocated = av_frame_get_buffer(output.get(), 0); allocated < 0) {
    return setError("Could not allocate resampled frame buffer", allocated);
  }
  const int converted = swr_convert(resampler_, output->data, static_cast<int>(frames),
                                    const_cast<const std::uint8_t**>(input->data), static_cast<int>(frames));
  if (converted < 0) return setError("Error during resampling", converted);
  sendFrame(output.get());
  written_ += frames;
  for (auto& plane : pending_) plane.erase(plane.begin(), plane.begin() + frames);
  pendingFrames_ -= static_cast<std::int32_t>(frames);
  return true;
}

void AudioFileWriter::sendFrame(AVFrame* frame) {
  if (encoder_ == nullptr || output_ == nullptr || !open_) {
    noteIoFailure("encoding", AVERROR(EINVAL));
    return;
  }
  if (const int sent = avcodec_send_frame(encoder_, frame); sent < 0) {
    noteIoFailure("encoding", sent);
    return;
  }
  // The result can be dropped because each failure in there is also noted in ioError_.
  writePackets(true);
}

// Takes packets until the encoder has no more to give. False means that a packet could not be
// allocated or received; a failed write is reported through ioError_ alone.
bool AudioFileWriter::writePackets(bool stopOnFailedWrite) {
  while (true) {
    PacketHandle packet(av_packet_alloc());
    if (!packet) {
      noteIoFailure("encoding", AVERROR(ENOMEM));
      return false;
    }
    const int received = avcodec_receive_packet(encoder_, packet.get());
    // EAGAIN asks for more input and EOF follows the last packet of a flush; both are normal ends
    // of the loop.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      noteIoFailure("encoding", received);
      return false;
    }
    // The muxer may choose another time base when it writes the header. At 48000 Hz, a timestamp
    // of 1024 would become 1920 in a base of 1/90000.
    av_packet_rescale_ts(packet.get(), encoder_->time_base, stream_->time_base);
    packet->stream_index = streamIndex_;
    if (const int written = av_interleaved_write_frame(output_, packet.get()); written < 0) {
      noteIoFailure("writing", written);
      // In the final flush the loop goes on instead, so that the encoder is still emptied.
      if (stopOnFailedWrite) return true;
    }
  }
}

bool AudioFileWriter::flushEncoder() {
  if (!open_ || flushed_) return true;
  // Set before sending so that close after drain does not end the stream a second time.
  flushed_ = true;
  // A null frame tells the encoder that the input is over, and it then releases the packets it
  // holds back. It takes no frames after this, so write must not follow drain.
  avcodec_send_frame(encoder_, nullptr);
  return writePackets(false);
}

bool AudioFileWriter::drain() {
  std::lock_guard lock(lock_);
  if (!open_) return true;
  if (!ioError_.empty()) return setError(ioError_, 0);
  // The last frame may be shorter than the encoder's frame size; FFmpeg allows that for the final
  // frame only.
  if (pendingFrames_ >= 1 && !encodePending(pendingFrames_)) return false;
  if (!flushEncoder()) return setError(ioError_, 0);
  if (!ioError_.empty()) return setError(ioError_, 0);
  return true;
}

// Samples still in pending_ are not encoded here, so drain has to come first. Calling close again
// repeats the outcome without touching the file.
bool AudioFileWriter::close() {
  std::lock_guard lock(lock_);
  if (!open_) return ioError_.empty();
  flushEncoder();
  if (const int trailer = av_write_trailer(output_); trailer < 0) noteIoFailure("writing the trailer", trailer);
  release();
  // Tested after release, because flushing and closing the file can add the first failure.
  if (ioError_.empty()) return true;
  removeIncompleteFile();
  return false;
}

void AudioFileWriter::release() noexcept {
  swr_free(&resampler_);
  avcodec_free_context(&encoder_);
  if (output_ != nullptr && output_->pb != nullptr && open_) {
    // A failure of the last flush is only visible here, before the file closes.
    avio_flush(output_->pb);
    if (output_->pb->error < 0) noteIoFailure("closing the file", output_->pb->error);
    if (const int closed = avio_closep(&output_->pb); closed < 0) noteIoFailure("closing the file", closed);
  }
  avformat_free_context(output_);
  output_ = nullptr;
  // The stream belongs to the format context freed above, so its pointer is cleared and not freed
  // separately.
  stream_ = nullptr;
  open_ = false;
}

void AudioFileWriter::removeIncompleteFile() noexcept {
  try {
    std::error_code ignored;
    // The error-code form of remove reports failure without throwing, but turning the path into a
    // local one can still throw, hence the surrounding try.
    std::filesystem::remove(paths::localPath(path_), ignored);
  } catch (...) {
    // A path that could not be opened left no file behind.
  }
}

// Returns a copy made under the lock, so another thread's call cannot change the text while it is
// being read.
std::string AudioFileWriter::lastError() const {
  std::lock_guard lock(lock_);
  return lastError_;
}

std::string AudioFileWriter::ioError() const {
  std::lock_guard lock(lock_);
  return ioError_;
}

}  // namespace tessaro::audio_engine::codec
