#pragma once
// One started encoder: interleaved float in, a FLAC, MP3, AAC (ADTS), WAV or Ogg Vorbis file out. The
// file is written under a temporary name of this encoder's own (common/file-replacement) and put in
// place once it is complete, so an unfinished encode never looks like a finished file and two
// encoders of one path never write into each other's file; the last one closed wins. A link at the
// path is followed (files::replacedPath), so the file it names gets the new audio and the link stays.
// A file that is already there is replaced under its lock by the new one, which stands in for it with
// its owner, group, mode and extended attributes (files::standIn), so that a reader holding it keeps
// it whole and a kill leaves the old or the new file; where no new file can stand in for it, it is
// rewritten in place through a journal (FileRewrite), so that it stays the same file and a kill
// still leaves the old or the new audio after its next open; when its folder takes no new file, the
// temporary file lies in the user's cache folder or the system's temporary folder. The close also
// removes what killed writers of the path left beside it. Each operation holds the encoder's own
// lock, so operations on one encoder never overlap while different encoders run in parallel.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/file-replacement/temporary_file.h"
#include "decode-addon/decoding/ffmpeg_ptr.h"
#include "decode-addon/encoding/encoder_options.h"

class AudioEncoder {
 public:
  // Configures the muxer, encoder and converter; throws std::runtime_error on failure.
  AudioEncoder(std::string outputPath, EncoderFormat format, EncoderOptions options);
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  static const char* containerName(EncoderFormat format);

  // Opens the temporary file and writes the header; false with lastError() on failure.
  bool start();
  // Appends samples (one vector per channel) and encodes every full frame. Throws
  // std::runtime_error when the encoder is not open, was flushed, or a frame cannot be encoded or
  // written.
  void encode(const std::vector<std::vector<float>>& channels);
  // Encodes what is pending as a last, shorter frame and sends the end of stream. Throws on failure.
  void flush();
  // Drains, writes the trailer, releases everything and moves the file into place (or, with
  // extractAndDelete, returns its bytes and removes it). Throws when the file is not complete.
  std::vector<std::uint8_t> close();

  const std::string& outputPath() const noexcept { return outputPath_; }
  const std::string& lastError() const noexcept { return lastError_; }

 private:
  void configure();
  // Creates the temporary file; a negative FFmpeg error when the output cannot be written. Throws
  // files::TemporaryFileError when the temporary file cannot be created.
  int openTemporary();
  // Moves the finished temporary file onto the output path, or copies it into the file already
  // there. Throws std::system_error, or FileLockTimeout when another writer keeps the file there.
  void moveIntoPlace(tessaro::files::TemporaryFile& output);
  // Encodes `count` pending samples from the read position as one frame.
  void encodePending(int count);
  // Sends a frame (or the end of stream) and writes every packet the encoder returns.
  std::string writeFrame(const AVFrame* frame);
  void drain();
  // Drops the samples already encoded from the front of the pending vectors.
  void compactPending();
  void release() noexcept;

  std::string outputPath_;
  EncoderFormat format_;
  EncoderOptions options_;
  std::int64_t samplesWritten_ = 0;
  bool isOpen_ = false;
  AVFormatContext* formatContext_ = nullptr;
  AVCodecContext* codecContext_ = nullptr;
  ConverterPtr converter_;
  AVStream* stream_ = nullptr;
  AVSampleFormat encoderSampleFormat_ = AV_SAMPLE_FMT_S16;
  int streamIndex_ = -1;
  std::mutex mutex_;
  std::vector<std::vector<float>> pending_;
  std::size_t pendingStart_ = 0;
  int pendingCount_ = 0;
  bool drained_ = false;
  std::string lastError_;
  std::optional<tessaro::files::TemporaryFile> output_;  // from start until close
};
