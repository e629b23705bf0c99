// Audio block headers as the analysis program checks them against the block's size: a header that
// passes never describes samples past the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "analysis/ipc/audio_block.h"

namespace ipc = tessaro::inference::ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16 + 8) return 0;
  std::uint64_t blockSize = 0;
  std::memcpy(&blockSize, data + 16, 8);
  blockSize = ipc::kAudioBlockHeaderBytes + blockSize % (1ull << 40);
  const ipc::AudioBlockHeader header = ipc::readAudioBlockHeader(data);
  try {
    ipc::checkAudioBlockHeader(header, blockSize);
  } catch (const std::runtime_error&) {
    return 0;
  }
  const unsigned __int128 needed =
      ipc::kAudioBlockHeaderBytes + static_cast<unsigned __int128>(4) * header.channels * header.frames;
  if (needed > blockSize || header.channels < 1 || header.sampleRate < 1 || header.version != 1) std::abort();
  return 0;
}
