#pragma once
// The audio block: the samples of one job, written by the add-on into a shared memory block named
// "tso-a-<add-on's process id in hex>-<8 hex digits>-<job id in hex>" and read once by the program.
// Layout, little-endian:
//   0 u32 version (1), 4 u32 frames, 8 u32 sampleRate, 12 u32 channels, 16 f64 reserved (0),
//   24 u8 ready (1 once the samples are complete), 25..31 zero, 32 the samples as 32-bit floats
//   interleaved by frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/ipc/shared_memory.h"

namespace tessaro::inference::ipc {

inline constexpr std::uint64_t kAudioBlockHeaderBytes = 32;
inline constexpr std::uint32_t kAudioBlockVersion = 1;
inline constexpr std::size_t kAudioBlockReadyOffset = 24;

// A checked audio block, still mapped: the samples are read straight from the writer's block, which
// stays until its job ends, so a job waiting for its turn holds no copy of them.
struct BlockAudio {
  SharedMemory block;
  std::int32_t frames = 0;
  std::int32_t channels = 0;
  std::int32_t sampleRate = 0;
  // Interleaved, frames x channels of them; null without a block.
  const float* samples() const noexcept {
    return block.data() == nullptr ? nullptr : reinterpret_cast<const float*>(block.data() + kAudioBlockHeaderBytes);
  }
};

// The header's fields as found, before any check.
struct AudioBlockHeader {
  std::uint32_t version = 0;
  std::uint32_t frames = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
};
AudioBlockHeader readAudioBlockHeader(const std::uint8_t* block);

// Checks a header against the block's byte size: version 1, at least one channel, a positive rate,
// frames and channels within 32-bit signed ranges, and 32 + 4 x channels x frames (counted in 64
// bits) within the size. Throws std::runtime_error with the reason.
void checkAudioBlockHeader(const AudioBlockHeader& header, std::uint64_t blockSize);

// The "audioShmSize" text read as the standard unsigned conversion does (leading blanks and a sign
// allowed, stops at the first non-digit); empty gives 0. Throws std::invalid_argument ("invalid
// stoul argument") or std::out_of_range ("stoul argument out of range", also above 32 bits).
std::uint64_t parseBlockSize(const std::string& text);

// Opens the named block of `sizeText` bytes, waits for its ready byte (polled every 1 ms, at most
// `readyWait`), checks the header and keeps the block mapped for reading. Throws IpcError from the open and
// std::runtime_error ("bad audioShmSize", "shared memory version mismatch", "shared memory audio
// not ready", and the header checks).
BlockAudio readAudioBlock(const std::string& name, const std::string& sizeText,
                          std::chrono::milliseconds readyWait = std::chrono::milliseconds(2000));

// The block name of a job: "tso-a-%x-%08x-%x" of the creating process's id, its token and the job.
// The id lets a later session tell the blocks of a creator that was killed.
std::string audioBlockName(std::uint32_t processId, std::uint32_t processToken, std::uint32_t jobId);

// Removes the audio blocks whose creator no longer runs (a killed process never closed them) and
// returns how many went.
std::size_t removeAbandonedAudioBlocks();

// A new block holding interleaved samples, ready set last. Throws IpcError.
SharedMemory writeAudioBlock(const std::string& name, const float* interleaved, std::uint32_t frames,
                             std::uint32_t channels, std::uint32_t sampleRate);

}  // namespace tessaro::inference::ipc
