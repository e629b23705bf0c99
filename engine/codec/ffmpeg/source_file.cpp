#include "engine/codec/ffmpeg/source_file.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <system_error>

#include "common/long-paths/local_file.h"
#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/audio_packet_sample.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::codec {
namespace {

core::FileStamp stampOf(const std::string& path) noexcept {
  try {
    return core::fileStamp(paths::localPath(path));
  } catch (...) {
    return {};
  }
}

}  // namespace

SourceFile holdSourceFile(const std::string& path) {
  if (streaming::isStreamUrl(path)) return SourceFile(path);
  std::shared_ptr<const media::HeldFile> file;
  try {
    file = media::HeldFile::open(path);
  } catch (const std::system_error& error) {
    // A path that is not well-formed UTF-8 (or holds a NUL byte) names no file.
    throw inputOpenFailure(path, stampOf(path), AVERROR(error.code().value()));
  }
  if (!file) {
    const int code = AVERROR(errno);
    throw inputOpenFailure(path, stampOf(path), code);
  }
  // Before any reader reads it: what its audio holds now is what a later change must leave alone.
  file->relyOn(sampledAudioPackets(file));
  return SourceFile(std::move(file));
}

core::FileStamp stampOf(const media::HeldFile& file) noexcept {
  return core::fileStamp(file.size(), file.modifiedNanoseconds());
}

AudioContextException inputOpenFailure(const std::string& path, const core::FileStamp& stamp, int code) {
  std::string message = "Could not open input file (" + avErrorText(code);
  if (stamp.ok) message += ", " + sizeText(stamp.size);
  message += ", code: " + std::to_string(code) + "): " + path;
  return AudioContextException(message);
}

}  // namespace tessaro::audio_engine::codec
