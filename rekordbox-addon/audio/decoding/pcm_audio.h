#pragma once
#include <cstdint>
#include <vector>

#include "rekordbox-addon/audio/mpeg/mp3_stream_info.h"

namespace tessaro::exporter::rekordbox {

// 16-bit stereo audio on its way to the waveforms: decoded from a file, supplied by the
// application, or converted to the analysis rate. Moved, never shared.
struct PcmAudio {
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;  // as long as `left`
  // The decoder's samples before rounding, kept only when the converter emulation will read them.
  std::vector<float> leftFloat;
  std::vector<float> rightFloat;
  std::int32_t sampleRate = 44100;
  std::int32_t channels = 2;  // of the source; the vectors are always stereo
  ReaderKind reader = ReaderKind::direct;
  std::int64_t firstPacketOffset = -1;  // byte offset of the first MPEG packet that gave samples
  std::int64_t lastPacketOffset = -1;

  std::int64_t frames() const noexcept { return static_cast<std::int64_t>(left.size()); }
};

}  // namespace tessaro::exporter::rekordbox
