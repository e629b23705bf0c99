/*
 * Rejects a sample rate, segment length or channel count of zero or less by throwing; it checks
 * its arguments, not the stored fields.
 */
#include "stems/demucs/demucs_base.h"

#include <stdexcept>

namespace tessaro::demucs {

void DemucsBase::validateConfig(std::int64_t sampleRate, std::int64_t segmentSamples, std::int64_t channels) {
  if (sampleRate <= 0) throw std::invalid_argument("Sample rate must be positive");
  if (segmentSamples <= 0) throw std::invalid_argument("Segment samples must be positive");
  if (channels <= 0) throw std::invalid_argument("Channels must be positive");
}

}  // namespace tessaro::demucs
