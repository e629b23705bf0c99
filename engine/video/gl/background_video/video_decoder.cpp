/*
 * Decodes one video file on a thread of its own and hands the frames over through a bounded queue.
 * The thread opens the file, publishes the length, then sleeps until restart gives it a target; it
 * seeks, decodes and pushes until the input ends or a newer restart raises the generation. Queue,
 * flags and target are shared under one mutex with one condition variable. The first pop needs a
 * restart before it, or it waits with nothing being decoded.
 */
#include "engine/video/gl/background_video/video_decoder.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include "common/media-input/media_input.h"
#include "common/media-input/media_input_error.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/system/files.h"
#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr int kDecodingThreads = 4;

std::string ffmpegText(int code) {
  char text[64] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The FFmpeg error code behind a failed open, for its text.
std::string openFailureText(const std::exception& failure) {
  if (const auto* media = dynamic_cast<const media::MediaInputError*>(&failure)) return ffmpegText(media->code());
  return failure.what();
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct ScalerDeleter {
  void operator()(SwsContext* scaler) const noexcept { sws_freeContext(scaler); }
};

// Thrown for errors with a finished message. It does not derive from std::exception, so run needs
// a separate catch for it.
struct Failure {
  std::string text;
};

// Turns the stream's display matrix into a clockwise quarter turn. FFmpeg gives the angle
// counterclockwise, hence the minus: -90 becomes 90, and 90 becomes -90, which the last line lifts
// to 270. A missing, short or unusable matrix counts as no rotation.
int rotationOf(const AVStream* stream) {
  size_t size = 0;
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) return 0;
  const double angle = av_display_rotation_get(matrix);
  if (!std::isfinite(angle)) return 0;
  const int quarter = core::saturatingCast<int>(std::round(-angle / 90));
  return ((quarter * 90) % 360 + 360) % 360;
}

double seconds(std::int64_t timestamp, AVRational base) { return static_cast<double>(timestamp) * av_q2d(base); }

// Reads the whole file once more, for containers that only estimate their length from the bit
// rate: the end of the last packet of the stream.
double durationFromPackets(const std::string& utf8Path, int streamIndex) {
  try {
    media::MediaInputOptions options;
    options.demuxers = media::DemuxerSet::AudioAndVideo;
    options.formatOptions = {{"fflags", "nofillin"}};
    media::MediaInput input = media::MediaInput::openPath(utf8Path, options);
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) return 0;
    double duration = 0;
    std::int64_t largest = AV_NOPTS_VALUE;
    AVFormatContext* format = input.context();
    while (av_read_frame(format, packet.get()) >= 0) {
      if (packet->stream_index == streamIndex && static_cast<unsigned>(streamIndex) < format->nb_streams) {
        const std::int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // Packets arrive in decoding order, so the last one read need not be the last one shown;
        // the largest timestamp decides. With a time base of 1/1000, a packet at 9960 lasting 40
        // gives 10 s.
        if (timestamp != AV_NOPTS_VALUE && (largest == AV_NOPTS_VALUE || timestamp >= largest)) {
          largest = timestamp;
          const std::int64_t end = timestamp + (packet->duration >= 0 ? packet->duration : 0);
          duration = seconds(end, format->streams[streamIndex]->time_base);
        }
      }
      av_packet_unref(packet.get());
    }
    return duration;
  } catch (const std::exception&) {
    // A failure here only leaves the length at 0; it does not stop the decoder.
    return 0;
  }
}

// The FFmpeg side of one decoder thread.
class Decoding {
 public:
  explicit Decoding(const std::filesystem::path& path) : utf8Path_(core::pathToUtf8(path)) {
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw std::bad_alloc();
    try {
      media::MediaInputOptions options;
      options.demuxers = media::DemuxerSet::AudioAndVideo;
      input_ = media::MediaInput::openPath(utf8Path_, options);
    } catch (const std::exception& failure) {
      throw Failure{"cannot open " + utf8Path_ + ": " + openFailureText(failure)};
    }
    AVFormatContext* format = input_->context();
    if (const int result = avformat_find_stream_info(format, nullptr); result < 0) {
      throw Failure{"cannot read " + utf8Path_ + ": " + ffmpegText(result)};
    }
    const AVCodec* codec = nullptr;
    streamIndex_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex_ < 0 || codec == nullptr) throw Failure{"no video track in " + utf8Path_};
    stream_ = format->streams[streamIndex_];
    codecContext_.reset(avcodec_alloc_context3(codec));
    if (!codecContext_) throw std::bad_alloc();
    int result = avcodec_parameters_to_context(codecContext_.get(), stream_->codecpar);
    if (result >= 0) {
      // The codec takes its thread count when it opens, so this must come before avcodec_open2.
      codecContext_->thread_count = kDecodingThreads;
      result = avcodec_open2(codecContext_.get(), codec, nullptr);
    }
    if (result < 0) throw Failure{"cannot decode the video of " + utf8Path_ + ": " + ffmpegText(result)};
    rotation_ = rotationOf(stream_);
  }

  // Gives the end of the video on its own time line, so a stream that starts at 0.5 s and lasts 10
  // s gives 10.5. The stream's length is preferred, then the container's; when the container
  // guessed from the bit rate, or neither is known, the packets are read through.
  double duration() const {
    const AVFormatContext* format = input_->context();
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
      const double start = stream_->start_time != AV_NOPTS_VALUE ? seconds(stream_->start_time, stream_->time_base) : 0;
      double duration = 0;
      if (stream_->duration >= 1) {
        duration = seconds(stream_->duration, stream_->time_base) + start;
      } else if (format->duration >= 1) {
        duration = static_cast<double>(format->duration) / AV_TIME_BASE;
      }
      if (duration > 0) return duration;
    }
    return durationFromPackets(utf8Path_, streamIndex_);
  }

  // Aims for a key frame at or before the target, since decoding cannot begin between key frames;
  // run then sorts out the frames up to the target. In a time base of 1/16384, 1.5 s is tick
  // 24576. Negative targets count as 0.
  void seek(double target) {
    const double ticks = std::floor(std::max(target, 0.0) / av_q2d(stream_->time_base));
    av_seek_frame(input_->context(), streamIndex_, core::saturatingCast<std::int64_t>(ticks), AVSEEK_FLAG_BACKWARD);
    // Drops what is left of the old position, and lets a decoder that was told of the end accept
    // packets again.
    avcodec_flush_buffers(codecContext_.get());
  }

  // The next packet of the chosen stream sent to the decoder: false at the end of the input (or a
  // read error, taken as the end), after the decoder was told so.
  enum class Read { Sent, Skipped, End };
  Read readAndSend() {
    if (av_read_frame(input_->context(), packet_.get()) < 0) {
      // A null packet makes the decoder release the frames it still holds back.
      avcodec_send_packet(codecContext_.get(), nullptr);
      return Read::End;
    }
    Read outcome = Read::Skipped;
    if (packet_->stream_index == streamIndex_ && avcodec_send_packet(codecContext_.get(), packet_.get()) == 0) {
      outcome = Read::Sent;
    }
    av_packet_unref(packet_.get());
    return outcome;
  }

  // The decoder's next frame, or none when it has none to give now.
  std::shared_ptr<const DecodedFrame> receive() {
    if (avcodec_receive_frame(codecContext_.get(), frame_.get()) != 0) return nullptr;
    auto made = makeFrame(*frame_);
    av_frame_unref(frame_.get());
    return made;
  }

 private:
  std::shared_ptr<const DecodedFrame> makeFrame(const AVFrame& source) {
    auto frame = std::make_shared<DecodedFrame>();
    frame->id = DecodedFrame::nextId();
    const std::int64_t timestamp = source.best_effort_timestamp != AV_NOPTS_VALUE ? source.best_effort_timestamp
                                                                                  : source.pts;
    frame->time = timestamp != AV_NOPTS_VALUE ? seconds(timestamp, stream_->time_base) : 0;
    frame->duration = source.pkt_duration >= 1 ? seconds(source.pkt_duration, stream_->time_base) : 0;
    frame->width = source.width;
    frame->height = source.height;
    const AVRational aspect = source.sample_aspect_ratio;
    frame->displayWidth = source.width;
    if (aspect.num >= 1 && aspect.den >= 1 && aspect.num != aspect.den) {
      // 720 pixels with a 16:15 sample aspect ratio are shown 768 wide.
      frame->displayWidth = core::saturatingCast<int>(std::round(double(source.width) * aspect.num / aspect.den));
    }
    frame->displayHeight = source.height;
    frame->rotation = rotation_;
    frame->colorSpace = source.colorspace;
    frame->colorRange = source.color_range;
    frame->colorPrimaries = source.color_primaries;
    frame->colorTransfer = source.color_trc;
    const auto format = static_cast<AVPixelFormat>(source.format);
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12) {
      // The clone refers to the decoded buffers instead of copying the pixels, and its reference
      // keeps them alive after frame_ is released.
      frame->picture.reset(av_frame_clone(&source));
      // This format implies full range, whatever the frame's range field says.
      if (format == AV_PIX_FMT_YUVJ420P) frame->colorRange = AVCOL_RANGE_JPEG;
    } else {
      frame->picture = convert(source);
    }
    if (!frame->picture) throw std::bad_alloc();
    return frame;
  }

  // Any other layout becomes YUV 4:2:0 of the same size.
  AvFramePointer convert(const AVFrame& source) {
    // The context is reused while size and format stay the same. sws_getCachedContext may free the
    // one it is given, so ownership is released to it first.
    scaler_.reset(sws_getCachedContext(scaler_.release(), source.width, source.height,
                                       static_cast<AVPixelFormat>(source.format), source.width, source.height,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    AvFramePointer converted(av_frame_alloc());
    if (!scaler_ || !converted) return nullptr;
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = source.width;
    converted->height = source.height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) return nullptr;
    sws_scale(scaler_.get(), source.data, source.linesize, 0, source.height, converted->data, converted->linesize);
    return converted;
  }

  std::string utf8Path_;
  std::optional<media::MediaInput> input_;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> codecContext_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  AvFramePointer frame_;
  std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
  // Belongs to the format context of input_ and is not freed here.
  AVStream* stream_ = nullptr;
  int streamIndex_ = -1;
  int rotation_ = 0;
};

}  // namespace

VideoDecoder::VideoDecoder(std::filesystem::path path) : path_(std::move(path)) {}

std::unique_ptr<VideoDecoder> VideoDecoder::start(const std::filesystem::path& path) {
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder(path));
  // The thread keeps a plain pointer: the object stays at its heap address when the unique_ptr
  // moves, and the destructor joins before it goes.
  decoder->thread_ = std::thread([raw = decoder.get()] { raw->run(); });
  return decoder;
}

// The flag is set under the mutex so that a waiter cannot miss it between its check and its sleep.
// The join must finish before the members the thread uses are destroyed.
VideoDecoder::~VideoDecoder() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool VideoDecoder::waitReady() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_; });
  return !failed_;
}

// Blocks until a frame is there or the stream has ended. Frames still queued at the end are handed
// out first; after them comes null.
std::shared_ptr<const DecodedFrame> VideoDecoder::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || endOfStream_; });
  if (queue_.empty()) return nullptr;
  auto frame = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  // Callers and decoder thread wait on the same condition variable, so all are woken: a single
  // wake-up could reach a waiter whose condition does not hold.
  changed_.notify_all();
  return frame;
}

// Waits while the queue is full. A stop or a newer generation makes it give up and drop the frame,
// so a frame from before a restart cannot land in the cleared queue.
bool VideoDecoder::push(std::shared_ptr<const DecodedFrame> frame, std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopRequested_ || generation != generation_) return false;
    if (queue_.size() < kQueueFrames) {
      queue_.push_back(std::move(frame));
      lock.unlock();
      changed_.notify_all();
      return true;
    }
    changed_.wait(lock);
  }
}

void VideoDecoder::restart(double seconds) {
  {
    std::lock_guard lock(mutex_);
    // The higher generation, the new target and the empty queue must appear together under one
    // lock, or a stale frame could slip in behind the clear.
    ++generation_;
    seekTarget_ = seconds;
    queue_.clear();
    // After a failure the thread pushes nothing more, so the end stays set and pop does not wait
    // forever.
    endOfStream_ = failed_;
  }
  changed_.notify_all();
}

double VideoDecoder::duration() {
  std::lock_guard lock(mutex_);
  return duration_;
}

std::string VideoDecoder::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

void VideoDecoder::run() {
  core::setThreadName("tso.video.dec");
  core::setThreadPriority(core::ThreadPriority::normal);
  auto fail = [&](std::string text) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(text);
      // Being ready and ended as well as failed releases both waitReady and pop.
      failed_ = ready_ = endOfStream_ = true;
    }
    changed_.notify_all();
  };
  std::optional<Decoding> decoding;
  try {
    decoding.emplace(path_);
    const double duration = decoding->duration();
    {
      std::lock_guard lock(mutex_);
      duration_ = duration;
      ready_ = true;
    }
    changed_.notify_all();
  } catch (const Failure& failure) {
    fail(failure.text);
    return;
  } catch (const std::exception& failure) {
    fail(failure.what());
    return;
  }

  std::uint64_t served = 0;
  try {
    while (true) {
      double target = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopRequested_ || generation_ != served; });
        if (stopRequested_) return;
        // Several restarts in a row collapse into one, as only the newest generation and target
        // are read.
        served = generation_;
        target = seekTarget_;
      }
      decoding->seek(target);
      auto current = [&] {
        std::lock_guard lock(mutex_);
        return !stopRequested_ && generation_ == served;
      };
      std::shared_ptr<const DecodedFrame> held;
      // Frames up to the target are held back, so the one at or just before it opens the queue.
      auto drain = [&] {
        while (auto frame = decoding->receive()) {
          // For a target of 1.0 and frames at 0.96, 1.0 and 1.04, the second replaces the first as
          // held, and the third pushes 1.0 and then itself.
          if (frame->time <= target) {
            held = std::move(frame);
            continue;
          }
          if (held && !push(std::move(held), served)) return false;
          held.reset();
          if (!push(std::move(frame), served)) return false;
        }
        return true;
      };
      while (current()) {
        const Decoding::Read read = decoding->readAndSend();
        if (read == Decoding::Read::End) {
          // A target at or past the last frame leaves that frame held; it is pushed here so that
          // the queue still gets a picture.
          if (drain() && held) push(std::move(held), served);
          break;
        }
        // Draining after every accepted packet keeps room in the decoder for the next one.
        if (read == Decoding::Read::Sent && !drain()) break;
      }
      {
        std::lock_guard lock(mutex_);
        // Skipped after a newer restart, which has reset the flag; setting it would end the new
        // run before its first frame.
        if (generation_ == served) endOfStream_ = true;
      }
      changed_.notify_all();
    }
  } catch (const std::exception& failure) {
    fail(failure.what());
  }
}

}  // namespace tessaro::audio_engine::video
