#pragma once
// FFmpeg's view of a PCM file, compared with the engine's own chunk scan.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/pcm/pcm_scan.h"

namespace tessaro::audio_engine::codec::detail {

struct Probe : AudioBase {
  explicit Probe(const SourceFile& source) : AudioBase(source, 1) {}

  // The first reason why FFmpeg would read the file differently from the scan; none when it
  // would not.
  std::optional<std::string> mismatch(const PcmScan& scan, std::int32_t rate);
};

}  // namespace tessaro::audio_engine::codec::detail
