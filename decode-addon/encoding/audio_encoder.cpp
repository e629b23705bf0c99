/*
 * Queues float samples per channel, cuts them into frames, encodes these into a temporary file and
 * finally puts that file at the output path. The constructor builds muxer, encoder and converter,
 * start() opens the file and writes the header, and encode() passes full frames through
 * encodePending() and writeFrame(). flush() has to come before close() for a last partial frame to
 * be written, because close() drains the encoder but leaves queued samples alone. An encoder
 * serves one file: close() releases the contexts that start() works on. The public operations take
 * the mutex, and the private helpers rely on their caller holding it.
 */
#include "decode-addon/encoding/audio_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "common/file-replacement/file_names.h"
#include "common/file-replacement/file_placement.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/stand_in.h"
#include "common/long-paths/local_file.h"
#include "decode-addon/files/file_rewrite.h"
#include "decode-addon/files/locked_file.h"
#include "platform/os/descriptors/file_flush.h"

namespace {

namespace files = tessaro::files;

constexpr int kQualityScale = 118;  // FFmpeg's FF_QP2LAMBDA

std::string errorText(int code) {
  char text[1024] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void report(const std::string& line) { std::cerr << line << std::endl; }

// The PCM choice has to agree with the sample format that configure() sets for the same bit depth.
// Depths other than 24 and 32 become 16-bit WAV in both places.
const AVCodec* encoderFor(EncoderFormat format, int bitDepth) {
  switch (format) {
    case EncoderFormat::Flac: return avcodec_find_encoder(AV_CODEC_ID_FLAC);
    case EncoderFormat::Mp3: {
      const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame");
      // LAME is preferred when FFmpeg was built with it; otherwise whatever MP3 encoder is
      // registered is taken, or null if there is none.
      return lame != nullptr ? lame : avcodec_find_encoder(AV_CODEC_ID_MP3);
    }
    case EncoderFormat::Aac: return avcodec_find_encoder(AV_CODEC_ID_AAC);
    case EncoderFormat::Ogg: return avcodec_find_encoder(AV_CODEC_ID_VORBIS);
    case EncoderFormat::Wav: break;
  }
  if (bitDepth == 32) return avcodec_find_encoder(AV_CODEC_ID_PCM_F32LE);
  if (bitDepth == 24) return avcodec_find_encoder(AV_CODEC_ID_PCM_S24LE);
  return avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
}

struct FrameSet {
  FramePtr input;
  FramePtr output;
};

}  // namespace

// These are FFmpeg muxer names. configure() passes one explicitly, so the extension of the output
// path does not choose the container. AAC goes out as a bare ADTS stream, not inside MP4.
const char* AudioEncoder::containerName(EncoderFormat format) {
  switch (format) {
    case EncoderFormat::Flac: return "flac";
    case EncoderFormat::Mp3: return "mp3";
    case EncoderFormat::Aac: return "adts";
    case EncoderFormat::Ogg: return "ogg";
    case EncoderFormat::Wav: break;
  }
  return "wav";
}

AudioEncoder::AudioEncoder(std::string outputPath, EncoderFormat format, EncoderOptions options)
    : outputPath_(std::move(outputPath)), format_(format), options_(options) {
  // A number outside the enum's range, cast in by a caller, is turned into WAV before any switch
  // sees it.
  if (static_cast<std::int32_t>(format_) < 0 || static_cast<std::int32_t>(format_) > 4) format_ = EncoderFormat::Wav;
  // The input side (interleaving, the two arrays of processEncoder) knows mono and stereo only.
  if (options_.channels != 1 && options_.channels != 2) throw std::invalid_argument("Channels must be 1 or 2");
  pending_.assign(static_cast<std::size_t>(options_.channels), {});
  // The destructor does not run for an object whose constructor throws, so whatever configure()
  // had already allocated is released here.
  try {
    configure();
  } catch (...) {
    release();
    throw;
  }
}

AudioEncoder::~AudioEncoder() { release(); }

void AudioEncoder::configure() {
  const char* muxer = containerName(format_);
  if (avformat_alloc_output_context2(&formatContext_, nullptr, muxer, outputPath_.c_str()) < 0 || formatContext_ == nullptr) {
    throw std::runtime_error("Could not allocate output format context");
  }
  const AVCodec* encoder = encoderFor(format_, options_.bitDepth);
  if (encoder == nullptr) throw std::runtime_error(std::string("Could not find codec for ") + muxer);
  // The stream belongs to formatContext_ and is freed with it; stream_ is a borrowed pointer.
  stream_ = avformat_new_stream(formatContext_, encoder);
  if (stream_ == nullptr) throw std::runtime_error("Could not create new stream");
  streamIndex_ = stream_->index;
  codecContext_ = avcodec_alloc_context3(encoder);
  if (codecContext_ == nullptr) throw std::runtime_error("Could not allocate codec context");

  codecContext_->sample_rate = options_.sampleRate;
  if (options_.channels == 1) {
    codecContext_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  } else if (options_.channels == 2) {
    codecContext_->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  } else {
    av_channel_layout_default(&codecContext_->ch_layout, options_.channels);
  }
  // One tick is one sample, which lets encodePending() use the running sample count as the
  // timestamp.
  codecContext_->time_base = AVRational{1, options_.sampleRate};
  stream_->time_base = codecContext_->time_base;
  // -2 is FFmpeg's experimental level; its built-in Vorbis encoder refuses to open without it.
  if (format_ == EncoderFormat::Flac || format_ == EncoderFormat::Ogg) codecContext_->strict_std_compliance = -2;

  switch (format_) {
    case EncoderFormat::Flac:
      // FLAC has two outcomes here: 16 bits, or 24 bits carried in 32-bit samples. A requested
      // depth of 32 therefore gives 24-bit FLAC.
      encoderSampleFormat_ = options_.bitDepth == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
      codecContext_->bits_per_raw_sample = options_.bitDepth == 16 ? 16 : 24;
      codecContext_->compression_level = 5;
      break;
    case EncoderFormat::Mp3:
      encoderSampleFormat_ = AV_SAMPLE_FMT_FLTP;
      // The option is in thousands of bits per second, so 192 becomes 192000. Zero or less selects
      // the default of 320000.
      codecContext_->bit_rate = options_.bitrate > 0 ? std::int64_t(options_.bitrate) * 1000 : 320000;
      if (options_.vbr && options_.quality >= 0) {
        codecContext_->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg expects the quality multiplied by its lambda scale: quality 2 becomes 236, and
        // anything above 9 is held at 9. For MP3 a lower number means better sound, while for
        // Vorbis below a higher one does.
        codecContext_->global_quality = std::min(options_.quality, 9) * kQualityScale;
      }
      break;
    case EncoderFormat::Aac:
      encoderSampleFormat_ = AV_SAMPLE_FMT_FLTP;
      codecContext_->bit_rate = options_.bitrate > 0 ? std::int64_t(options_.bitrate) * 1000 : 128000;
      codecContext_->profile = FF_PROFILE_AAC_LOW;
      codecContext_->frame_size = 1024;
      if (formatContext_->oformat->flags & AVFMT_GLOBALHEADER) codecContext_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      break;
    case EncoderFormat::Wav:
      if (options_.bitDepth == 32) {
        encoderSampleFormat_ = AV_SAMPLE_FMT_FLT;
        codecContext_->bits_per_raw_sample = 0;
      } else if (options_.bitDepth == 24) {
        // 24-bit samples travel in 32-bit words; the PCM encoder chosen in encoderFor() writes
        // three bytes of each.
        encoderSampleFormat_ = AV_SAMPLE_FMT_S32;
        codecContext_->bits_per_raw_sample = 24;
      } else {
        encoderSampleFormat_ = AV_SAMPLE_FMT_S16;
        codecContext_->bits_per_raw_sample = 16;
      }
      codecContext_->bit_rate = 0;
      break;
    case EncoderFormat::Ogg:
      encoderSampleFormat_ = AV_SAMPLE_FMT_FLTP;
      if (options_.quality < 0) {
        codecContext_->global_quality = 5 * kQualityScale;
      } else {
        codecContext_->flags |= AV_CODEC_FLAG_QSCALE;
        codecContext_->global_quality = std::min(options_.quality, 10) * kQualityScale;
      }
      break;
  }
  codecContext_->sample_fmt = encoderSampleFormat_;

  if (const int result = avcodec_open2(codecContext_, encoder, nullptr); result < 0) {
    throw std::runtime_error("Could not open codec: " + errorText(result));
  }
  // This has to follow avcodec_open2(), which fills in the header data that the muxer needs.
  if (avcodec_parameters_from_context(stream_->codecpar, codecContext_) < 0) {
    throw std::runtime_error("Could not copy codec parameters to stream");
  }
  converter_.reset(swr_alloc());
  if (!converter_) throw std::runtime_error("Could not allocate resampler context");
  AVChannelLayout inputLayout{};
  av_channel_layout_default(&inputLayout, options_.channels);
  // swr_alloc_set_opts2() works on the context it is given and, on failure, frees it and nulls the
  // pointer. converter_ lets go of it first so that it is not freed twice. Input and output rates
  // are equal, so only sample format and layout change and the sample count stays the same.
  SwrContext* raw = converter_.release();
  const int set = swr_alloc_set_opts2(&raw, &codecContext_->ch_layout, encoderSampleFormat_, options_.sampleRate,
                                      &inputLayout, AV_SAMPLE_FMT_FLT, options_.sampleRate, 0, nullptr);
  converter_.reset(raw);
  av_channel_layout_uninit(&inputLayout);
  if (set < 0 || swr_init(converter_.get()) < 0) throw std::runtime_error("Could not initialize resampler");
}

// Returns a negative error just for an existing file that refuses to be opened for writing;
// trouble with the temporary file itself is thrown.
int AudioEncoder::openTemporary() {
  const std::filesystem::path target = files::replacedPath(tessaro::paths::localPath(outputPath_));
  // A file already there is replaced or rewritten at the close, so it must take writes now, as it
  // would if it were opened; its bytes stay as they are until then.
  const bool replacesExisting = tessaro::paths::fileKindOf(outputPath_) == tessaro::paths::FileKind::Regular;
  if (replacesExisting) {
    const int file = tessaro::paths::openDescriptor(outputPath_, tessaro::paths::FileAccess::ReadWrite);
    if (file < 0) return AVERROR(errno);
    tessaro::paths::closeDescriptor(file);
  }
  try {
    output_ = files::TemporaryFile::besideTarget(target, tessaro::paths::kNewFilePermissions);
    return 0;
  } catch (const files::TemporaryFileError&) {
    // The fallback folder serves to rewrite a file that exists. A new file would have to be
    // created in the very folder that has just refused one, so the error goes to the caller.
    if (!replacesExisting) throw;
  }
  // A folder that takes no new file still lets its existing files be rewritten: the temporary file
  // goes where a rewrite's journal would.
  if (const std::optional<std::filesystem::path> folder = files::fallbackFolder(true)) {
    try {
      output_ = files::TemporaryFile::besideTarget(target, tessaro::paths::kNewFilePermissions, *folder);
      return 0;
    } catch (const files::TemporaryFileError&) {
    }
  }
  throw files::TemporaryFileError(files::TemporaryFileError::Reason::cannotCreate, EACCES);
}

void AudioEncoder::moveIntoPlace(files::TemporaryFile& output) {
  const std::filesystem::path target = files::replacedPath(tessaro::paths::localPath(outputPath_));
  files::removeAbandonedTemporaries(target);
  // Looked up again now, since a file may have appeared at the path or gone from it since start().
  if (tessaro::paths::fileKindOf(target.string()) == tessaro::paths::FileKind::Regular) {
    const LockedFile existing = LockedFile::forWriting(target.string(), LockedFile::Clock::now() + LockedFile::kPatience);
    // What encoders killed part way left of this file where its folder took no new files.
    if (const std::optional<std::filesystem::path> folder = files::fallbackFolder(false)) {
      files::removeAbandonedTemporaries(*folder / target.filename());
    }
    // The new file takes the place of the one there, with its owner, group, mode and extended
    // attributes, so that a reader holding the old file keeps it whole and a kill leaves one of the
    // two. Where no new file can stand in for it (other names, an owner or attribute this process
    // cannot give, a temporary that lies in another folder) it is rewritten in place.
    if (files::standIn(output, existing.descriptor(), target)) return;
    FileRewrite(existing).replaceWithFile(output.path().string());
    return;
  }
  // A temporary in another folder was only ever for rewriting a file that is gone now.
  if (output.path().parent_path() != target.parent_path()) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  files::placeFile(output, target);
}

bool AudioEncoder::start() {
  std::lock_guard lock(mutex_);
  if (isOpen_) {
    lastError_ = "File is already open";
    report(lastError_);
    return false;
  }
  // The output goes through FFmpeg's file protocol only, whatever the path looks like.
  tessaro::paths::validatePath(outputPath_);
  int opened = AVERROR(EINVAL);
  try {
    opened = openTemporary();
  } catch (const files::TemporaryFileError& error) {
    // AVERROR(0) is 0 and would count as success, and the code below would then use an output_
    // that was never set. An unknown cause is therefore reported as EIO.
    opened = AVERROR(error.code() != 0 ? error.code() : EIO);
  }
  if (opened >= 0) {
    const std::string url = "file:" + output_->path().string();
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    opened = avio_open2(&formatContext_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
  }
  if (opened < 0) {
    output_.reset();
    lastError_ = "Failed to open output file '" + outputPath_ + "': " + errorText(opened) + " (code: " + std::to_string(opened) + ")";
    report(lastError_);
    return false;
  }
  AVDictionary* headerOptions = nullptr;
  const int written = avformat_write_header(formatContext_, &headerOptions);
  av_dict_free(&headerOptions);
  if (written < 0) {
    lastError_ = "Error writing header: " + errorText(written) + " (code: " + std::to_string(written) + ")";
    report(lastError_);
    // release() closes the output only while isOpen_ is set, which it is not yet, so it is closed
    // here, before the temporary file is removed.
    avio_closep(&formatContext_->pb);
    output_.reset();
    return false;
  }
  isOpen_ = true;
  drained_ = false;
  return true;
}

// Returns an empty string on success and the error text otherwise. One frame may give no packet or
// several: the loop ends when the encoder wants more input or, after a null frame, has nothing
// left.
std::string AudioEncoder::writeFrame(const AVFrame* frame) {
  if (const int sent = avcodec_send_frame(codecContext_, frame); sent < 0) {
    return "Error sending frame to encoder: " + errorText(sent);
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) return "Could not allocate packet";
  for (;;) {
    const int received = avcodec_receive_packet(codecContext_, packet.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
    if (received < 0) return "Error during encoding: " + errorText(received);
    // Writing the header may have changed the stream's time base, so timestamps counted in samples
    // are converted to the one the muxer settled on.
    av_packet_rescale_ts(packet.get(), codecContext_->time_base, stream_->time_base);
    packet->stream_index = streamIndex_;
    // The muxer takes over the packet's data and leaves the packet blank, so the same one serves
    // the next round.
    if (const int written = av_interleaved_write_frame(formatContext_, packet.get()); written < 0) {
      return "Error writing packet: " + errorText(written);
    }
  }
}

// The caller must not ask for more than pendingCount_ samples. The queues are read from
// pendingStart_ and not shortened here, so cutting many frames from one large input does not shift
// the remaining samples each time.
void AudioEncoder::encodePending(int count) {
  const int channels = options_.channels;
  FramePtr input(av_frame_alloc());
  if (!input) throw std::runtime_error("Could not allocate frame");
  input->nb_samples = count;
  input->format = AV_SAMPLE_FMT_FLT;
  input->sample_rate = options_.sampleRate;
  av_channel_layout_default(&input->ch_layout, channels == 2 ? 2 : 1);
  if (const int result = av_frame_get_buffer(input.get(), 0); result < 0) {
    throw std::runtime_error("Could not allocate frame buffer: " + errorText(result));
  }
  auto* interleaved = reinterpret_cast<float*>(input->data[0]);
  for (int i = 0; i < count; ++i) {
    interleaved[i * channels] = pending_[0][pendingStart_ + static_cast<std::size_t>(i)];
    if (channels == 2) interleaved[i * 2 + 1] = pending_[1][pendingStart_ + static_cast<std::size_t>(i)];
  }
  FramePtr output(av_frame_alloc());
  if (!output) throw std::runtime_error("Could not allocate resampled frame buffer: " + errorText(AVERROR(ENOMEM)));
  output->nb_samples = count;
  output->format = encoderSampleFormat_;
  av_channel_layout_copy(&output->ch_layout, &codecContext_->ch_layout);
  output->sample_rate = options_.sampleRate;
  output->pts = samplesWritten_;
  if (const int result = av_frame_get_buffer(output.get(), 0); result < 0) {
    throw std::runtime_error("Could not allocate resampled frame buffer: " + errorText(result));
  }
  const int converted = swr_convert(converter_.get(), output->extended_data, count,
                                    const_cast<const uint8_t**>(input->extended_data), count);
  if (converted < 0) throw std::runtime_error("Error during resampling: " + errorText(converted));
  if (const std::string failure = writeFrame(output.get()); !failure.empty()) throw std::runtime_error(failure);
  // The counters move on only after the frame was written, so a failure above leaves its samples
  // pending.
  samplesWritten_ += count;
  pendingStart_ += static_cast<std::size_t>(count);
  pendingCount_ -= count;
}

void AudioEncoder::encode(const std::vector<std::vector<float>>& channels) {
  std::lock_guard lock(mutex_);
  if (!isOpen_) throw std::runtime_error("Failed to encode audio data");
  // After a flush the encoder has had its end of stream; further frames would be lost.
  if (drained_) throw std::runtime_error("Encoder was flushed; no more audio can be encoded");
  // The first channel sets the count for all. The others must be just as long, because
  // encodePending() reads every queue at the same index. Channels beyond the configured number are
  // ignored.
  const int count = channels.empty() ? 0 : static_cast<int>(channels[0].size());
  for (std::size_t i = 0; i < channels.size() && i < pending_.size(); ++i) {
    pending_[i].insert(pending_[i].end(), channels[i].begin(), channels[i].end());
  }
  pendingCount_ += count;
  // PCM encoders report a frame size of 0 and take any length, so the whole input becomes one
  // frame. With a frame size of 1152 and 3000 samples queued, two frames are encoded and 696
  // samples wait. Empty input can give a size of 0, which the loop's first test keeps from running
  // forever.
  const int frameSize = codecContext_->frame_size >= 1 ? codecContext_->frame_size : count;
  try {
    while (frameSize >= 1 && pendingCount_ >= frameSize) encodePending(frameSize);
  } catch (...) {
    // Frames encoded before the failing one have already moved pendingStart_, so their samples are
    // dropped on this way out too.
    compactPending();
    throw;
  }
  compactPending();
}

// Afterwards each queue holds just the pendingCount_ samples still to be encoded; encodePending()
// has already lowered that count.
void AudioEncoder::compactPending() {
  for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
  pendingStart_ = 0;
}

void AudioEncoder::drain() {
  if (!isOpen_ || drained_) return;
  // Set before sending, so that a failed drain is not tried again: close() would otherwise send a
  // second end of stream after a failed flush().
  drained_ = true;
  if (const std::string failure = writeFrame(nullptr); !failure.empty()) throw std::runtime_error(failure);
}

void AudioEncoder::flush() {
  std::lock_guard lock(mutex_);
  if (!isOpen_) return;
  if (pendingCount_ >= 1) {
    try {
      encodePending(pendingCount_);
    } catch (...) {
      compactPending();
      throw;
    }
    compactPending();
  }
  drain();
}

std::vector<std::uint8_t> AudioEncoder::close() {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> result;
  if (!isOpen_) {
    report("[WARNING] File is not open. Call start first.");
    return result;
  }
  // The first failure is kept while the remaining steps still run, so the output is closed and
  // everything released before it is thrown.
  std::string failure;
  try {
    drain();
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  if (const int written = av_write_trailer(formatContext_); written < 0 && failure.empty()) {
    failure = "Error writing trailer: " + errorText(written);
  }
  // Buffered bytes reach the file only when the output is closed, so its failure counts too.
  if (const int closed = avio_closep(&formatContext_->pb); closed < 0 && failure.empty()) {
    failure = "Error writing output file: " + errorText(closed);
  }
  // avio_closep() has nulled pb, so release() does not close it a second time. It also clears
  // isOpen_, which makes a second close() return empty with a warning.
  release();
  // Removed on every way out but its move into place.
  files::TemporaryFile output = std::move(*output_);
  output_.reset();
  if (!failure.empty()) throw std::runtime_error(failure);
  // The data must be on the device before the file takes over the output path, or a power loss
  // could leave the final name on incomplete audio.
  if (!tessaro::platform::os::flushToDevice(output.descriptor())) {
    throw std::runtime_error("Error writing output file: " + std::generic_category().message(errno != 0 ? errno : EIO));
  }
  if (options_.extractAndDelete && !outputPath_.empty()) {
    tessaro::paths::UniqueFile file(tessaro::paths::openFile(output.path().string(), "rb"));
    if (file) {
      std::fseek(file.get(), 0, SEEK_END);
      const long size = std::ftell(file.get());
      std::fseek(file.get(), 0, SEEK_SET);
      result.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
      // Returning here destroys `output`, which deletes the temporary file, so nothing appears at
      // the output path.
      if (std::fread(result.data(), 1, result.size(), file.get()) == result.size()) return result;
    }
    // The bytes could not be handed over: the file is kept where it was asked for instead.
    result.clear();
    try {
      moveIntoPlace(output);
    } catch (const std::exception&) {
    }
    // Thrown even when the move succeeded, since the caller asked for the bytes and does not get
    // them.
    throw std::runtime_error("Failed to open file for reading: " + outputPath_);
  }
  try {
    moveIntoPlace(output);
  } catch (const std::system_error& error) {
    throw std::runtime_error("Could not move the encoded file into place: " + error.code().message());
  } catch (const FileLockTimeout& timeout) {
    throw std::runtime_error(std::string("Could not move the encoded file into place: ") + timeout.what());
  }
  return result;
}

// Runs from a failed constructor, from close() and from the destructor. Pointers are nulled as
// they are freed, so a repeated call does nothing. An encoder destroyed while open gets no
// trailer, and its temporary file goes with output_.
void AudioEncoder::release() noexcept {
  converter_.reset();
  avcodec_free_context(&codecContext_);
  if (formatContext_ != nullptr) {
    // avformat_free_context() does not close the output, so this has to come first.
    if (formatContext_->pb != nullptr && isOpen_) avio_closep(&formatContext_->pb);
    avformat_free_context(formatContext_);
    formatContext_ = nullptr;
  }
  stream_ = nullptr;
  isOpen_ = false;
}
