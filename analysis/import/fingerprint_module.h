#pragma once
// The "fingerprint" module: the content identity of a track, the SHA-256 digest of its decoded
// audio taken over a canonical 16-bit stereo WAV image (44-byte header, then left and right samples)
// that is built and hashed piece by piece, never written.
#include <cstdint>
#include <string>
#include <utility>

#include "analysis/worker/module.h"

namespace tessaro::inference::import {

class FingerprintModule : public worker::IModule {
 public:
  std::string name() const override { return "fingerprint"; }
  // {"sha256": "<hex>", "wavBytes": N, "duration": D, "channels": C, "sampleRate": R}; "{}" when
  // cancelled meanwhile.
  std::string analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) override;
};

// The digest in lower-case hexadecimal and the image's byte count (44 + 4 x frames). A mono buffer
// is hashed as two equal channels; channels past the second are not hashed.
std::pair<std::string, std::uint64_t> hashAudioAsWav(const audio::AudioBuffer& audio);

}  // namespace tessaro::inference::import
