/*
 * Encodes stereo float audio and video frames through FFmpeg and interleaves the packets of both
 * into one MP4 file. The constructor opens the muxer, both encoders and the temporary file, in an
 * order where each step uses what the earlier ones made. After that, each write converts its input
 * to the encoder's format, sends it and lets drain pass the finished packets to the muxer.
 * Failures travel as exceptions up to the public operations, which turn them into false and an
 * error text. Finishing flushes both encoders before the index is written and the file moved;
 * teardown leaves muxer_ null, which marks the sink as closed.
 */
#include "engine/video/export/mp4/mp4_sink.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "common/file-replacement/file_placement.h"
#include "common/long-paths/local_file.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/core/system/files.h"
#include "engine/core/system/log.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/export/sinks/partial_file.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/video/export/mp4/descriptor_output.h"
#include "engine/video/export/mp4/encoder_log.h"
#include "engine/video/export/mp4/mp4_failure.h"
#include "engine/video/export/mp4/video_encoder_choice.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;

// Audio blocks are converted in pieces that FFmpeg's int counts can hold.
constexpr std::size_t kLargestAudioPiece = 1 << 20;
constexpr std::int64_t kDefaultAudioBitrate = 192000;

// Used for error texts, so a path whose conversion throws a system_error is still named, through
// its plain string form, instead of replacing the failure being reported.
std::string describePath(const fs::path& path) {
  try {
    return core::pathToUtf8(path);
  } catch (const std::system_error&) {
    return path.string();
  }
}

std::string utcNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // Fills the local struct, where gmtime would share one static result between threads.
  gmtime_r(&now, &parts);
  char text[64];
  // strftime returns 0 when the text does not fit, which would give an empty string. The two
  // formats used here need 10 and 27 characters of the 64.
  const std::size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

// Half the workers, held between 1 and 8: 1 worker gives 0, raised to 1; 6 give 3; 32 give 16,
// lowered to 8.
int scalerThreads() { return std::clamp(core::defaultWorkerCount() / 2, 1, 8); }

// The sink's own temporary file, or the failure in the sink's words (exporter::claimFailureText).
// Made with the permissions of every new file of the engine (0666 less the umask).
exporter::PartialFile claimTemporary(const fs::path& path) {
  try {
    return exporter::PartialFile(path, paths::kNewFilePermissions);
  } catch (const exporter::PartialFileError& error) {
    throw Mp4Failure(exporter::claimFailureText(error, path, exporter::SinkWords::muxer));
  }
}

// Only the matrix and the range differ between callers. Primaries and transfer are BT.709 for RGB
// sources too, so a conversion changes the matrix and range but not the colours' meaning.
void setColourOf(AVFrame* frame, AVColorSpace space, AVColorRange range) {
  frame->colorspace = space;
  frame->color_range = range;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
}

}  // namespace

Mp4Sink::Mp4Sink(const Mp4SinkSettings& settings)
    : settings_(settings),
      target_(core::longPath(settings.output)),
      temporary_(core::longPath(exporter::partialPath(settings.output))) {
  // Outside the try block: nothing has been allocated or claimed yet, so a refusal here needs no
  // cleanup.
  checkTarget();
  routeEncoderLogs();
  try {
    // The muxer comes first because opening either encoder reads its format flags. The streams
    // then copy the parameters of the open encoders, the header needs the streams, and the frames
    // need the pixel format the video encoder settled on.
    checkAv(avformat_alloc_output_context2(&muxer_, nullptr, "mp4", nullptr), "the MP4 muxer");
    chooseVideoEncoder();
    openAudioEncoder();
    addStreams();
    openFile();
    allocateFrames();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the cleanup is repeated here. teardown
    // accepts a half-built sink because the members start out null.
    teardown();
    removeOwnTemporary();
    throw;
  }
}

Mp4Sink::~Mp4Sink() {
  // After a finish or an abandon the temporary file is no longer this sink's: its name may already
  // be another export's.
  teardown();
  removeOwnTemporary();
}

void Mp4Sink::checkTarget() const {
  // Checked before any frame is drawn, and the finished file only ever replaces a regular file: a
  // pipe, a device or a folder under the name is never swapped for the video.
  if (settings_.output.empty() || !settings_.output.has_filename()) throw Mp4Failure("the path names no file");
  std::error_code error;
  // status follows links, so a link to a regular file passes. A target that does not exist passes
  // as well; any other error in looking at it ends the export.
  const fs::file_status target = fs::status(target_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw Mp4Failure("cannot look at the file: " + core::describeErrorWithNegativeCode(error));
  }
  if (fs::is_directory(target)) throw Mp4Failure("it is a folder");
  if (fs::exists(target) && !fs::is_regular_file(target)) throw Mp4Failure("it is not a regular file");
}

void Mp4Sink::chooseVideoEncoder() {
  const bool globalHeader = (muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  const EncoderSettings& encoder = settings_.encoder;
  // The first candidate that opens wins. One that FFmpeg does not know by name is passed over, and
  // so is one of another codec that fails to open. The environment variable is handed on as it is,
  // null when unset.
  for (const EncoderCandidate& candidate : encoderCandidates(encoder, std::getenv("TSO_AE_VIDEO_ENCODERS"))) {
    const AVCodec* found = avcodec_find_encoder_by_name(candidate.name);
    int failure = 0;
    AVCodecContext* context =
        openVideoEncoder(found, candidate.codec, candidate.hardware, nullptr, encoder, globalHeader, &failure);
    // An encoder of the asked codec that is there but refuses the picture ends the choice: another
    // codec would only hide the problem behind a file the user did not ask for.
    if (context == nullptr && found != nullptr && candidate.codec == encoder.codec) {
      const std::string refused = std::string(candidate.name) + " does not open " +
                                  (refusesBitrate(found, candidate, globalHeader)
                                       ? "at a video bit rate of " + std::to_string(encoder.bitrate) + " b/s"
                                       : "for " + std::to_string(encoder.width) + "x" +
                                             std::to_string(encoder.height) + " at " + std::to_string(encoder.fps) +
                                             " fps") +
                                  ": " + codec::avErrorText(failure) + " (code: " + std::to_string(failure) + ")";
      core::log(core::LogLevel::error, "video export: " + refused);
      throw Mp4Failure(refused);
    }
    if (context == nullptr) continue;
    video_ = context;
    videoCodec_ = candidate.codec;
    videoEncoderName_ = candidate.name;
    videoHardware_ = candidate.hardware;
    std::string line = "video export: " + videoEncoderName_ + (candidate.hardware ? " (hardware)" : " (software)");
    if (candidate.codec != encoder.codec) line += ", not the asked codec";
    core::log(core::LogLevel::info, line);
    return;
  }
  throw NoEncoder(noVideoEncoderText(encoder.codec));
}

bool Mp4Sink::refusesBitrate(const AVCodec* found, const EncoderCandidate& candidate, bool globalHeader) const {
  // Only a bit rate the settings give can be at fault; the encoder is asked again with its own.
  if (settings_.encoder.bitrate <= 0) return false;
  EncoderSettings computed = settings_.encoder;
  computed.bitrate = 0;
  // A second opening with bit rate 0 isolates the cause. If it succeeds, the message names the bit
  // rate; if it fails too, the message names the picture size and frame rate. The trial context is
  // freed either way, and freeing a null one is harmless.
  AVCodecContext* context = openVideoEncoder(found, candidate.codec, candidate.hardware, nullptr, computed, globalHeader);
  const bool opens = context != nullptr;
  avcodec_free_context(&context);
  return opens;
}

AVCodecContext* Mp4Sink::openAac(const AVCodec* encoder, std::int64_t bitrate, int& failure) const {
  const int rate = settings_.sampleRate;
  AVCodecContext* context = avcodec_alloc_context3(encoder);
  if (context == nullptr) {
    failure = AVERROR(ENOMEM);
    return nullptr;
  }
  context->sample_rate = rate;
  context->bit_rate = bitrate;
  // One tick per sample, which is why encodeAudioFifo can use its running sample count as the
  // timestamp.
  context->time_base = AVRational{1, rate};
  av_channel_layout_default(&context->ch_layout, 2);
  // The first listed format, then the last float one listed (interleaved or planar).
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  if (encoder->sample_fmts != nullptr && encoder->sample_fmts[0] != AV_SAMPLE_FMT_NONE) {
    context->sample_fmt = encoder->sample_fmts[0];
    // A list of s16, flt, s32 starts at s16 and ends at flt; a list without a float format keeps
    // its first entry.
    for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
      if (*format == AV_SAMPLE_FMT_FLT || *format == AV_SAMPLE_FMT_FLTP) context->sample_fmt = *format;
    }
  }
  // MP4 keeps the codec's configuration in the file's header instead of in the packets, so the
  // encoder must put it into its extradata before the stream parameters are copied.
  if ((muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(context, encoder, nullptr);
  if (opened < 0) {
    failure = opened;
    // Also sets context to null, so the return below reports the failure.
    avcodec_free_context(&context);
  }
  return context;
}

void Mp4Sink::openAudioEncoder() {
  const int rate = settings_.sampleRate;
  const std::int64_t asked = settings_.encoder.audioBitrate;
  const std::int64_t bitrate = asked > 0 ? asked : kDefaultAudioBitrate;
  // Remains the reported cause when none of the three names is found.
  int lastFailure = AVERROR_ENCODER_NOT_FOUND;
  const AVCodec* lastTried = nullptr;
  // The encoders of the systems come first, AudioToolbox and then Media Foundation, with FFmpeg's
  // own as the last choice.
  for (const char* name : {"aac_at", "aac_mf", "aac"}) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (encoder == nullptr) continue;
    lastTried = encoder;
    audio_ = openAac(encoder, bitrate, lastFailure);
    if (audio_ != nullptr) break;
  }
  if (audio_ == nullptr) {
    const std::string cause = codec::avErrorText(lastFailure) + " (code: " + std::to_string(lastFailure) + ")";
    // A bit rate of the settings that the encoder refuses is the user's to change, not a missing
    // encoder.
    if (lastTried != nullptr && bitrate != kDefaultAudioBitrate) {
      int ignored = 0;
      // If 512000 b/s was asked and refused, the same encoder is tried at 192000. When that opens,
      // the bit rate is named in a plain Mp4Failure; otherwise NoEncoder is thrown below, which
      // makeMp4Sink reports through its flag.
      AVCodecContext* fallback = openAac(lastTried, kDefaultAudioBitrate, ignored);
      const bool opensAtDefault = fallback != nullptr;
      avcodec_free_context(&fallback);
      if (opensAtDefault) {
        throw Mp4Failure(std::string(lastTried->name) + " does not open at an audio bit rate of " +
                         std::to_string(bitrate) + " b/s: " + cause);
      }
    }
    throw NoEncoder("the AAC encoder: " + cause + " for audio at " + std::to_string(rate) + " Hz");
  }

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  // The rate is the same on both sides, so only the sample format and layout change: interleaved
  // stereo float in, whatever the AAC encoder takes out.
  checkAv(swr_alloc_set_opts2(&resampler_, &audio_->ch_layout, audio_->sample_fmt, rate, &stereo, AV_SAMPLE_FMT_FLT,
                              rate, 0, nullptr),
          "the audio conversion");
  checkAv(swr_init(resampler_), "the audio conversion");

  // 4096 samples per channel is only the starting size; writing to the FIFO grows it when a larger
  // block arrives.
  fifo_ = av_audio_fifo_alloc(audio_->sample_fmt, 2, 4096);
  if (fifo_ == nullptr) throw Mp4Failure("out of memory");
  audioFrame_ = av_frame_alloc();
  if (audioFrame_ == nullptr) throw Mp4Failure("out of memory");
}

void Mp4Sink::addStreams() {
  videoStream_ = avformat_new_stream(muxer_, nullptr);
  if (videoStream_ == nullptr) throw Mp4Failure("out of memory");
  checkAv(avcodec_parameters_from_context(videoStream_->codecpar, video_), "the video track");
  // Only a wish at this point: writing the header may settle on another time base, so drain
  // rescales each packet to the stream's final one.
  videoStream_->time_base = video_->time_base;
  videoStream_->avg_frame_rate = AVRational{settings_.encoder.fps, 1};
  // With the hvc1 tag the parameter sets are in the track's description, the form that Apple's
  // players expect for HEVC.
  if (videoCodec_ == VideoCodec::hevc) videoStream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  audioStream_ = avformat_new_stream(muxer_, nullptr);
  if (audioStream_ == nullptr) throw Mp4Failure("out of memory");
  checkAv(avcodec_parameters_from_context(audioStream_->codecpar, audio_), "the audio track");
  audioStream_->time_base = audio_->time_base;
}

void Mp4Sink::openFile() {
  // Opened here, not by FFmpeg by name: a file or link left under the temporary name is never
  // written through, and a second export to the target is refused while this one writes.
  temporaryFile_.emplace(claimTemporary(temporary_));
  output_ = std::make_unique<DescriptorOutput>(temporaryFile_->descriptor());
  muxer_->pb = output_->context();
  muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The muxer takes the file's creation and modification times from the metadata when it writes the
  // header, so the metadata comes first.
  av_dict_set(&muxer_->metadata, "encoding_tool", "tessaro", 0);
  av_dict_set(&muxer_->metadata, "date", utcNow("%Y-%m-%d").c_str(), 0);
  av_dict_set(&muxer_->metadata, "creation_time", utcNow("%Y-%m-%dT%H:%M:%S.000000Z").c_str(), 0);
  AVDictionary* options = nullptr;
  // One tick of the video track is then one frame: at 30 fps, frame 45 lies at tick 45, which is
  // 1.5 seconds.
  av_dict_set(&options, "video_track_timescale", std::to_string(settings_.encoder.fps).c_str(), 0);
  const int written = avformat_write_header(muxer_, &options);
  // Freed before the result is checked, so a failed header does not leak the dictionary; FFmpeg
  // leaves any options it did not use in it.
  av_dict_free(&options);
  checkAv(written, "the header");
}

void Mp4Sink::allocateFrames() {
  videoFrame_ = av_frame_alloc();
  if (videoFrame_ == nullptr) throw Mp4Failure("out of memory");
  videoFrame_->format = video_->pix_fmt;
  videoFrame_->width = settings_.encoder.width;
  videoFrame_->height = settings_.encoder.height;
  setColourOf(videoFrame_, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
  // This frame owns its pixels and is reused for every picture. sourceFrame_ below gets a size but
  // no buffer, since writeVideo points it at the caller's memory.
  checkAv(av_frame_get_buffer(videoFrame_, 0), "video frame");

  sourceFrame_ = av_frame_alloc();
  if (sourceFrame_ == nullptr) throw Mp4Failure("out of memory");
  sourceFrame_->width = settings_.encoder.width;
  sourceFrame_->height = settings_.encoder.height;

  packet_ = av_packet_alloc();
  if (packet_ == nullptr) throw Mp4Failure("out of memory");

  // Only allocated here. The source may be NV12 or RGBA, which is not known before the first
  // frame, so convertInto sets it up.
  scaler_ = sws_alloc_context();
  if (scaler_ == nullptr) throw Mp4Failure("the frame conversion");
}

bool Mp4Sink::takesNv12() { return video_ != nullptr && video_->pix_fmt == AV_PIX_FMT_NV12; }

// Every path returns false with a reason in error: a software encoder, a hardware encoder without
// the "_mf" ending, such as h264_nvenc, or the ENOSYS text for the rest.
bool Mp4Sink::attachD3d11Device(D3d11Attachment&, std::string& error) {
  if (!videoHardware_) {
    error = videoEncoderName_ + " is the software encoder";
    return false;
  }
  const std::string_view name = videoEncoderName_;
  // The length test comes first because a name shorter than three characters would make the
  // subtraction wrap around and substr throw.
  if (name.size() < 3 || name.substr(name.size() - 3) != "_mf") {
    error = videoEncoderName_ + " takes no D3D11 textures";
    return false;
  }
  error = "FFmpeg's D3D11 device context: " + codec::avErrorText(AVERROR(ENOSYS));
  return false;
}

std::string Mp4Sink::errorPrefix() const {
  return "cannot write the mp4 file " + describePath(settings_.output) + ": ";
}

bool Mp4Sink::writeAudio(const float* samples, std::size_t frames, std::string& error) {
  try {
    if (muxer_ == nullptr) throw Mp4Failure("the file is closed");
    // 2,500,000 frames go in as 1,048,576, 1,048,576 and 402,848. The samples are interleaved
    // stereo, so the pointer advances by two floats per frame. Zero frames succeed without reading
    // samples; after a failure, the pieces already appended stay in the encoder.
    for (std::size_t done = 0; done < frames; done += kLargestAudioPiece) {
      const std::size_t piece = std::min(kLargestAudioPiece, frames - done);
      appendAudio(samples + 2 * done, static_cast<int>(piece));
    }
    return true;
  } catch (const std::exception& failure) {
    error = errorPrefix() + failure.what();
    return false;
  }
}

void Mp4Sink::appendAudio(const float* samples, int frames) {
  std::uint8_t** converted = nullptr;
  checkAv(av_samples_alloc_array_and_samples(&converted, nullptr, 2, frames, audio_->sample_fmt, 0), "audio");
  const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
  const int count = swr_convert(resampler_, converted, frames, input, frames);
  int stored = 0;
  if (count > 0) stored = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), count);
  // The conversion buffers are released before either result is checked, because checkAv throws.
  // The first entry holds the one block behind all the channels, and the second call frees the
  // pointer array itself.
  av_freep(&converted[0]);
  av_freep(&converted);
  checkAv(count, "audio conversion");
  checkAv(stored, "audio");
  encodeAudioFifo(false);
}

void Mp4Sink::encodeAudioFifo(bool flush) {
  // An encoder that reports a frame size of 0 takes blocks of any length, so 1024 is used.
  const int frameSize = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  // With 2500 samples queued and a frame size of 1024, a normal call sends two full frames and
  // keeps 452 for the next block. Only a flush sends that short rest, as AAC accepts a short frame
  // just at the end.
  while (av_audio_fifo_size(fifo_) >= frameSize || (flush && av_audio_fifo_size(fifo_) > 0)) {
    const int count = std::min(av_audio_fifo_size(fifo_), frameSize);
    // The encoder may still hold the previous buffer, so each round takes a new one. Unref also
    // resets the frame's fields, which is why they are all set again.
    av_frame_unref(audioFrame_);
    audioFrame_->nb_samples = count;
    audioFrame_->format = audio_->sample_fmt;
    audioFrame_->sample_rate = audio_->sample_rate;
    checkAv(av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout), "audio frame");
    checkAv(av_frame_get_buffer(audioFrame_, 0), "audio frame");
    checkAv(av_audio_fifo_read(fifo_, reinterpret_cast<void**>(audioFrame_->data), count), "audio frame");
    // Counts samples, not frames: blocks of 1024 get the timestamps 0, 1024, 2048.
    audioFrame_->pts = samplesSent_;
    samplesSent_ += count;
    checkAv(avcodec_send_frame(audio_, audioFrame_), "audio encoding");
    drain(audio_, audioStream_, "audio encoding");
  }
}

void Mp4Sink::checkVideoEncoding(int code) const {
  // FFmpeg's libx265 wrapper fails an encoding without a line of its own, and libx265 says nothing.
  if (code < 0) {
    core::log(core::LogLevel::error, "video export: " + videoEncoderName_ + ": video encoding: " +
                                         codec::avErrorText(code) + " (code: " + std::to_string(code) + ")");
  }
  checkAv(code, "video encoding");
}

// One frame sent may yield no packet or several, so this reads until the encoder wants more input
// (EAGAIN) or, after a flush, has nothing left (EOF). Both are normal ends and must be caught
// before the checks, which throw on any negative code.
void Mp4Sink::drain(AVCodecContext* encoder, AVStream* stream, const char* label) {
  while (true) {
    const int received = avcodec_receive_packet(encoder, packet_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    if (encoder == video_) {
      checkVideoEncoding(received);
    } else {
      checkAv(received, label);
    }
    av_packet_rescale_ts(packet_, encoder->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    int written = 0;
    {
      std::lock_guard lock(muxerMutex_);
      // The interleaving call may hold packets back until the other track has caught up, so that
      // the file is ordered by decoding time. A write error can therefore concern an earlier
      // packet.
      written = av_interleaved_write_frame(muxer_, packet_);
    }
    av_packet_unref(packet_);
    checkAv(written, "writing");
  }
}

bool Mp4Sink::writeVideo(const VideoFrameView& frame, std::string& error) {
  try {
    if (muxer_ == nullptr) throw Mp4Failure("the file is closed");
    const EncoderSettings& encoder = settings_.encoder;
    if (frame.width != encoder.width || frame.height != encoder.height) {
      throw Mp4Failure("a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " in a " +
                       std::to_string(encoder.width) + "x" + std::to_string(encoder.height) + " video");
    }
    if (frame.texture != nullptr) throw Mp4Failure("the sink takes frames in memory");
    const bool nv12 = frame.nv12Y != nullptr;
    if (!nv12 && frame.rgba == nullptr) throw Mp4Failure("a frame without pixels");
    if (nv12 && frame.nv12Uv == nullptr) throw Mp4Failure("a frame without pixels");
    // With tapEvery at 30, frames 0, 30 and 60 are saved. This happens before encoding, so a tap
    // that cannot be written fails the whole frame.
    if (settings_.tapEvery > 0 && frame.index % settings_.tapEvery == 0) tap(frame);

    // The encoder may still refer to the last picture's buffer. This moves the frame to a fresh
    // buffer in that case; writing in place would change a picture that is still waiting to be
    // encoded.
    checkAv(av_frame_make_writable(videoFrame_), "video frame");
    if (nv12 && videoFrame_->format == AV_PIX_FMT_NV12) {
      av_image_copy_plane(videoFrame_->data[0], videoFrame_->linesize[0], frame.nv12Y, frame.yStride, frame.width,
                          frame.height);
      // The UV plane has half the rows but the same bytes per row, as each pair of pixels shares
      // one U and one V byte: 1920x1080 gives 540 rows of 1920 bytes.
      av_image_copy_plane(videoFrame_->data[1], videoFrame_->linesize[1], frame.nv12Uv, frame.uvStride, frame.width,
                          frame.height / 2);
    } else if (nv12) {
      // FFmpeg's frame has no const pointers; the conversion only reads from this one.
      sourceFrame_->data[0] = const_cast<std::uint8_t*>(frame.nv12Y);
      sourceFrame_->linesize[0] = frame.yStride;
      sourceFrame_->data[1] = const_cast<std::uint8_t*>(frame.nv12Uv);
      sourceFrame_->linesize[1] = frame.uvStride;
      convertInto(sourceFrame_, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG);
    } else {
      sourceFrame_->data[0] = const_cast<std::uint8_t*>(frame.rgba);
      sourceFrame_->linesize[0] = frame.rgbaStride;
      convertInto(sourceFrame_, AV_PIX_FMT_RGBA, AVCOL_RANGE_JPEG);
    }
    stampTiming(frame);
    checkVideoEncoding(avcodec_send_frame(video_, videoFrame_));
    drain(video_, videoStream_, "video encoding");
    return true;
  } catch (const std::exception& failure) {
    error = errorPrefix() + failure.what();
    return false;
  }
}

// Fills videoFrame_ from the source at the same size, since writeVideo refuses any other. The
// scaler is kept between frames and rebuilt only when the source format changes.
void Mp4Sink::convertInto(AVFrame* source, int sourceFormat, int sourceRange) {
  source->format = sourceFormat;
  if (sourceFormat == AV_PIX_FMT_RGBA) {
    setColourOf(source, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG);
  } else {
    setColourOf(source, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
  }
  if (scalerSourceFormat_ != sourceFormat) {
    // Set up at the first conversion, and again for a source of another form.
    if (scalerSourceFormat_ != -1) {
      sws_freeContext(scaler_);
      scaler_ = sws_alloc_context();
      if (scaler_ == nullptr) throw Mp4Failure("the frame conversion");
    }
    av_opt_set_int(scaler_, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(scaler_, "threads", scalerThreads(), 0);
    av_opt_set_int(scaler_, "srcw", source->width, 0);
    av_opt_set_int(scaler_, "srch", source->height, 0);
    av_opt_set_int(scaler_, "src_format", sourceFormat, 0);
    av_opt_set_int(scaler_, "src_range", sourceRange == AVCOL_RANGE_JPEG ? 1 : 0, 0);
    av_opt_set_int(scaler_, "dstw", videoFrame_->width, 0);
    av_opt_set_int(scaler_, "dsth", videoFrame_->height, 0);
    av_opt_set_int(scaler_, "dst_format", videoFrame_->format, 0);
    av_opt_set_int(scaler_, "dst_range", 0, 0);
    checkAv(sws_init_context(scaler_, nullptr, nullptr), "the frame conversion");
    // Full-range RGB becomes limited-range BT.709.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The zeros after the coefficients are limited range for the output and no brightness change.
    // Contrast and saturation are 16.16 fixed point, so 1 << 16 is 1.0 and leaves them as they
    // are.
    checkAv(sws_setColorspaceDetails(scaler_, bt709, sourceRange == AVCOL_RANGE_JPEG ? 1 : 0, bt709, 0, 0, 1 << 16,
                                     1 << 16),
            "the frame conversion");
    scalerSourceFormat_ = sourceFormat;
  }
  const int converted = sws_scale_frame(scaler_, videoFrame_, source);
  // The pixels belong to the caller and may be gone after writeVideo returns, so the pointers are
  // dropped before a failed conversion throws.
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
    source->data[plane] = nullptr;
    source->linesize[plane] = 0;
  }
  checkAv(converted, "the frame conversion");
}

void Mp4Sink::stampTiming(const VideoFrameView& frame) {
  const double seconds = static_cast<double>(frame.timestampUs) / 1000000.0;
  const double fps = settings_.encoder.fps;
  // Timestamps count frames, and rounding absorbs the cut to whole microseconds: at 30 fps, 33333
  // us gives 0.99999 and becomes 1. Truncation would put it on frame 0 again.
  videoFrame_->pts = std::llround(fps * seconds);
  videoFrame_->pkt_duration = std::llround((static_cast<double>(frame.durationUs) / 1000000.0) * fps);
  // A key frame opens every two seconds of video time, whatever the rate and even across gaps.
  const auto slot = static_cast<std::int64_t>(std::floor(seconds * 0.5));
  const bool key = slot != lastKeySlot_;
  lastKeySlot_ = slot;
  // The frame object is reused, so the type must be put back to NONE; otherwise every picture
  // after a key frame would be forced to be one too.
  videoFrame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  videoFrame_->key_frame = key ? 1 : 0;
}

void Mp4Sink::tap(const VideoFrameView& frame) const {
  const bool nv12 = frame.nv12Y != nullptr;
  char name[32];
  // Index 7 of an NV12 frame gives frame-00007.nv12. The 32 bytes hold even the longest 64-bit
  // index.
  std::snprintf(name, sizeof name, "frame-%05lld.%s", static_cast<long long>(frame.index), nv12 ? "nv12" : "rgba");
  const fs::path path = settings_.tapDirectory / name;
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  std::string bytes;
  // Copies only the visible bytes of each row and leaves out the stride's padding, so a 1920x1080
  // NV12 frame is saved as 3,110,400 bytes whatever its stride.
  const auto appendRows = [&bytes](const std::uint8_t* top, std::int32_t stride, std::size_t rowBytes,
                                   std::size_t rows) {
    for (std::size_t row = 0; row < rows; ++row) {
      const std::uint8_t* start = top + static_cast<std::ptrdiff_t>(row) * stride;
      bytes.append(reinterpret_cast<const char*>(start), rowBytes);
    }
  };
  if (nv12) {
    bytes.reserve(width * height * 3 / 2);
    appendRows(frame.nv12Y, frame.yStride, width, height);
    appendRows(frame.nv12Uv, frame.uvStride, width, height / 2);
  } else {
    bytes.reserve(width * height * 4);
    appendRows(frame.rgba, frame.rgbaStride, width * 4, height);
  }
  // Straight into the tap folder, which must exist: a missing folder is a mistake to report, not to
  // make.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // One test covers opening, writing and closing, because a stream keeps its failed state through
  // the later calls.
  if (!out) throw Mp4Failure("cannot write the tapped frame " + describePath(path));
}

bool Mp4Sink::finish(std::string& error) {
  // A repeated call after success does nothing. After a failure or an abandon, muxer_ is null, so
  // the call reports a closed file instead.
  if (finished_) return true;
  try {
    if (muxer_ == nullptr) throw Mp4Failure("the file is closed");
    completeFile();
    finished_ = true;
    teardown();
    return true;
  } catch (const std::exception& failure) {
    // The encoders and the output go before the temporary file, because output_ works on that
    // file's descriptor.
    teardown();
    removeOwnTemporary();
    error = errorPrefix() + failure.what();
    return false;
  }
}

void Mp4Sink::completeFile() {
  // Sends the last short audio block. The null frames that follow tell each encoder that no more
  // input comes, so that drain receives the packets it was holding back; they must all reach the
  // muxer before the trailer.
  encodeAudioFifo(true);
  checkAv(avcodec_send_frame(audio_, nullptr), "audio encoding");
  drain(audio_, audioStream_, "audio encoding");
  checkVideoEncoding(avcodec_send_frame(video_, nullptr));
  drain(video_, videoStream_, "video encoding");

  checkAv(av_write_trailer(muxer_), "the index");
  muxer_->pb = nullptr;
  // Checked before the move, so a failure in closing the output keeps an incomplete file from
  // taking the target's name.
  checkAv(output_->close(), "closing");

  // Looked at again because an export takes time, and something else may have appeared under the
  // target's name since the constructor checked it.
  checkTarget();
  if (!temporaryFile_) {
    throw Mp4Failure("cannot move the finished file there: " +
                     core::describeErrorWithNegativeCode(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  // Flushed, then moved by name only while the name still leads to this export's file, which stays
  // locked until it is in place, and the folder flushed.
  try {
    files::placeFile(*temporaryFile_, target_, &core::renameWithRetry);
  } catch (const files::PlacementError& error) {
    throw Mp4Failure(exporter::placementFailureText(error, exporter::SinkWords::muxer));
  }
  // In place: the name is no longer the temporary's, and closing the file releases its lock.
  temporaryFile_.reset();
}

// Later writes and a later finish then fail with "the file is closed". After a successful finish
// this leaves the video alone, as temporaryFile_ is already empty.
void Mp4Sink::abandon() {
  teardown();
  removeOwnTemporary();
}

void Mp4Sink::removeOwnTemporary() noexcept {
  if (!temporaryFile_) return;
  temporaryFile_->remove();
  temporaryFile_.reset();
}

// Runs after success, failure and abandon and once more in the destructor, so every pointer ends
// up null and a second call finds nothing to free.
void Mp4Sink::teardown() {
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  scalerSourceFormat_ = -1;
  swr_free(&resampler_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  av_frame_free(&videoFrame_);
  av_frame_free(&sourceFrame_);
  av_frame_free(&audioFrame_);
  av_packet_free(&packet_);
  if (muxer_ != nullptr) {
    // The I/O context came from output_, so it is detached before the muxer goes and is left to
    // output_, which is reset afterwards.
    muxer_->pb = nullptr;
    avformat_free_context(muxer_);
    muxer_ = nullptr;
  }
  output_.reset();
  // The streams were freed with the muxer that made them.
  videoStream_ = nullptr;
  audioStream_ = nullptr;
}

std::unique_ptr<FrameSink> makeMp4Sink(const Mp4SinkSettings& settings, std::string& error, bool* noEncoder) {
  if (noEncoder != nullptr) *noEncoder = false;
  // Built here in the same form as errorPrefix, since no sink exists to ask when the constructor
  // throws.
  const std::string prefix = "cannot write the mp4 file " + describePath(settings.output) + ": ";
  try {
    return std::make_unique<Mp4Sink>(settings);
  } catch (const NoEncoder& missing) {
    if (noEncoder != nullptr) *noEncoder = true;
    error = prefix + missing.what();
  } catch (const std::exception& failure) {
    error = prefix + failure.what();
  }
  return nullptr;
}

}  // namespace tessaro::audio_engine::video
