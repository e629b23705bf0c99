#pragma once
// The frame sink that writes an MP4 file: H.264 or HEVC video and AAC audio through FFmpeg. It
// writes under the target's temporary name and moves the file into place only once complete, so a
// failed or cancelled export never leaves a half-written video under the target's name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/export/sinks/partial_file.h"
#include "engine/video/export/mp4/descriptor_output.h"
#include "engine/video/export/mp4/mp4_sink_settings.h"
#include "engine/video/export/mp4/video_encoder_choice.h"
#include "engine/video/export/sinks/frame_sink.h"

extern "C" {
struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;
}

namespace tessaro::audio_engine::video {

class Mp4Sink : public FrameSink {
 public:
  // Opens the encoders and the temporary file and writes the header; throws Mp4Failure (NoEncoder
  // when no video or AAC encoder opens), leaving no temporary file behind.
  explicit Mp4Sink(const Mp4SinkSettings& settings);
  ~Mp4Sink() override;

  bool writeAudio(const float* samples, std::size_t frames, std::string& error) override;
  bool writeVideo(const VideoFrameView& frame, std::string& error) override;
  bool takesNv12() override;
  // Textures need a hardware encoder of the system's ("_mf"); this build's encoders are software
  // ones, and its FFmpeg has no D3D11 device, so the sink keeps taking frames in memory.
  bool attachD3d11Device(D3d11Attachment& attachment, std::string& error) override;
  bool finish(std::string& error) override;
  void abandon() override;

  // The chosen video encoder's FFmpeg name.
  const std::string& videoEncoderName() const { return videoEncoderName_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

 private:
  // Throws unless the target is absent or a regular file.
  void checkTarget() const;
  void chooseVideoEncoder();
  // Whether the encoder that refused to open opens with the bit rate it computes itself.
  bool refusesBitrate(const AVCodec* found, const EncoderCandidate& candidate, bool globalHeader) const;
  void openAudioEncoder();
  // The open AAC encoder, or null with FFmpeg's code in failure.
  AVCodecContext* openAac(const AVCodec* encoder, std::int64_t bitrate, int& failure) const;
  void addStreams();
  void openFile();
  void allocateFrames();
  void appendAudio(const float* samples, int frames);
  void encodeAudioFifo(bool flush);
  // A failure of the video encoder, logged (its own words may be missing) and thrown.
  void checkVideoEncoding(int code) const;
  void drain(AVCodecContext* encoder, AVStream* stream, const char* label);
  void convertInto(AVFrame* source, int sourceFormat, int sourceRange);
  void tap(const VideoFrameView& frame) const;
  void stampTiming(const VideoFrameView& frame);
  void completeFile();
  void teardown();
  // Removes the temporary file while its name still leads to it; any later call does nothing, as the
  // name may by then be another export's.
  void removeOwnTemporary() noexcept;
  std::string errorPrefix() const;

  Mp4SinkSettings settings_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  // This sink's file under the temporary name, until moved or removed.
  std::optional<exporter::PartialFile> temporaryFile_;
  std::unique_ptr<DescriptorOutput> output_;  // the muxer's output into it

  AVFormatContext* muxer_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int scalerSourceFormat_ = -1;  // the source format the scaler is set up for
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* videoFrame_ = nullptr;   // the encoder's input
  AVFrame* sourceFrame_ = nullptr;  // points at the caller's pixels, never owns any
  AVFrame* audioFrame_ = nullptr;
  AVPacket* packet_ = nullptr;

  std::string videoEncoderName_;
  VideoCodec videoCodec_ = VideoCodec::h264;
  bool videoHardware_ = false;

  std::int64_t samplesSent_ = 0;  // per channel, passed to the AAC encoder
  std::int64_t lastKeySlot_ = -1;
  bool finished_ = false;
  std::mutex muxerMutex_;  // around every packet written to the muxer
};

// The sink, or null with error "cannot write the mp4 file " + target + ": " + the cause; noEncoder
// (cleared first) is set when the cause is a missing video or AAC encoder.
std::unique_ptr<FrameSink> makeMp4Sink(const Mp4SinkSettings& settings, std::string& error, bool* noEncoder = nullptr);

}  // namespace tessaro::audio_engine::video
