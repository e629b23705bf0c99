#pragma once
// Writes planar float audio (mono or stereo) into a FLAC, MP3, AAC (ADTS), WAV or Ogg Vorbis file
// through FFmpeg, at the rate it is given. Set-up failures throw; later failures are reported by
// the operations' results and the two failure texts. Any failure to encode or write the file makes
// close() report it and remove the incomplete file.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/av_handles.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tessaro::audio_engine::codec {

class AudioFileWriter {
 public:
  enum class Format : std::int32_t { flac = 0, mp3 = 1, adts = 2, wav = 3, ogg = 4 };

  struct Settings {
    std::int32_t rate = 44100;
    std::int32_t channels = 2;
    std::int32_t bitrate = 0;   // kbit/s; 0 or less: the format's default
    std::int32_t quality = -1;  // variable-bit-rate quality; below 0: none
    bool variableBitRate = false;  // MP3 only
    std::int32_t bitDepth = 16;    // WAV and FLAC
  };

  static const char* muxerName(Format format) noexcept;

  // Sets up the container, encoder and sample conversion; opens no file. Throws std::runtime_error.
  AudioFileWriter(std::string path, Format format, Settings settings);
  // Releases everything without a trailer; close first when the file is to be complete.
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Opens the file (as a local file, whatever the path looks like) and writes the header.
  bool open();
  // Queues a block of planar samples and encodes every whole encoder frame. False when the block
  // is refused or encoding or writing has failed.
  bool write(const std::vector<std::vector<float>>& channels);
  // Encodes what is pending as one last, shorter frame and flushes the encoder.
  bool drain();
  // Flushes, writes the trailer and closes the file. False when any encode or write failed, in
  // which case the incomplete file has been removed (ioError() says why).
  bool close();

  std::string lastError() const;
  std::string ioError() const;

 private:
  void setUp();
  bool setError(const std::string& text, int code);
  void noteIoFailure(const char* what, int code);
  void sendFrame(AVFrame* frame);
  bool encodePending(std::int64_t frames);
  bool flushEncoder();
  // Receives and writes the encoder's packets; false when receiving failed.
  bool writePackets(bool stopOnFailedWrite);
  void release() noexcept;
  void removeIncompleteFile() noexcept;

  std::string path_;
  Format format_;
  Settings settings_;
  std::int64_t written_ = 0;
  bool open_ = false;
  AVFormatContext* output_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVStream* stream_ = nullptr;
  AVSampleFormat encoderFormat_ = AV_SAMPLE_FMT_S16;
  int streamIndex_ = -1;
  mutable std::mutex lock_;
  std::vector<std::vector<float>> pending_;
  std::int32_t pendingFrames_ = 0;
  bool flushed_ = false;
  std::string lastError_;
  std::string ioError_;
};

}  // namespace tessaro::audio_engine::codec
