#pragma once
// The "audioview" module: the waveform views of a decoded track (four statistics per channel for
// every 256 frames, a compressed 16-bit view of groups of four blocks, a display gain). The views go
// into a views block of their own, a named shared memory block that the host opens by the name in
// the JSON result:
//   0 "TSOV", 4 u32 a (floats of the audio view), 8 u32 c (values of the compressed view), 12 u32 0,
//   16 the audio view (float32), 16 + 4a the compressed view (uint16), all little-endian.
// The program keeps its 16 newest views blocks open and closes older ones.
#include <cstdint>
#include <string>
#include <utility>

#include "analysis/worker/module.h"
#include "engine/core/signal/audio_view.h"

namespace tessaro::inference::import {

inline constexpr std::size_t kViewsBlocksKept = 16;

class AudioViewModule : public worker::IModule {
 public:
  std::string name() const override { return "audioview"; }
  // {"autoGain": G, "durationSeconds": D, "sampleRate": R, "viewsShm": "<name>", "viewsShmSize": S,
  //  "audioViewLength": a, "compressedViewLength": c}; "{}" without a block when cancelled meanwhile.
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;
};

// Channel 0 and 1 (channel 0 twice for a mono buffer), 256 frames per block, 4 blocks per point.
audio_engine::core::AudioView computeAudioViews(const audio::AudioBuffer& audio);

// Creates and fills a views block named "tsov-<pid>-<counter>" (hexadecimal) and keeps it open;
// returns its name and size. Throws IpcError when the block cannot be made.
std::pair<std::string, std::uint64_t> writeAudioViews(const audio_engine::core::AudioView& views);

// Closes every views block still kept, which removes their names: for a process that ends without
// running its static destructors.
void releaseAudioViewBlocks();

}  // namespace tessaro::inference::import
