/*
 * Hands the samples of a job from one process to another through named shared memory. The writer
 * fills header and samples and then sets the ready byte; the reader polls that byte, checks the
 * header and keeps the mapping instead of copying. The release store and acquire load on the ready
 * byte are the only synchronisation between the two sides. Block names carry the creator's process
 * id, which the cleanup reads back to find blocks left by ended processes.
 */
#include "analysis/ipc/audio_block.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::inference::ipc {
namespace {

// The sscanf pattern in removeAbandonedAudioBlocks spells this prefix out again, so the two must
// change together.
constexpr char kAudioBlockPrefix[] = "tso-a-";

// Builds the value from the highest byte down, independent of the machine's byte order and of
// alignment: bytes 01 02 00 00 give 2 x 256 + 1 = 513.
std::uint32_t u32At(const std::uint8_t* bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[offset + static_cast<std::size_t>(i)];
  return value;
}

void putU32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Acquire pairs with the release store in writeAudioBlock: a reader that sees 1 here also sees the
// header and samples written before it.
std::uint8_t readyByte(const std::uint8_t* block) {
  return __atomic_load_n(&block[kAudioBlockReadyOffset], __ATOMIC_ACQUIRE);
}

}  // namespace

AudioBlockHeader readAudioBlockHeader(const std::uint8_t* block) {
  return {u32At(block, 0), u32At(block, 4), u32At(block, 8), u32At(block, 12)};
}

void checkAudioBlockHeader(const AudioBlockHeader& header, std::uint64_t blockSize) {
  if (header.version != kAudioBlockVersion) throw std::runtime_error("shared memory version mismatch");
  constexpr auto kMaxSigned = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (header.channels < 1 || header.channels > kMaxSigned) throw std::runtime_error("bad audio block channels");
  if (header.sampleRate < 1 || header.sampleRate > kMaxSigned) throw std::runtime_error("bad audio block sample rate");
  if (header.frames > kMaxSigned) throw std::runtime_error("bad audio block frames");
  // Cannot overflow: with both factors at most 2^31 - 1 the product stays just below 2^64. Two
  // channels of 1000 frames need 8000 bytes, so a block of at least 8032.
  const std::uint64_t sampleBytes = 4ull * header.channels * header.frames;
  // The subtraction is unsigned and would wrap for a block smaller than its header; readAudioBlock
  // rejects such sizes before it calls this.
  if (sampleBytes > blockSize - kAudioBlockHeaderBytes) {
    throw std::runtime_error("audio block smaller than its header says");
  }
}

std::uint64_t parseBlockSize(const std::string& text) {
  if (text.empty()) return 0;
  // std::stoul's own texts, and a value above 32 bits fails as out of range.
  const unsigned long long value = std::stoull(text);
  // The limit is explicit because stoull reads 64 bits. A minus sign wraps around, so "-1" becomes
  // 2^64 - 1 and ends here too.
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("stoul argument out of range");
  return value;
}

BlockAudio readAudioBlock(const std::string& name, const std::string& sizeText, std::chrono::milliseconds readyWait) {
  std::uint64_t size = 0;
  // The library's own what() texts differ between implementations, so both errors are thrown again
  // with fixed texts.
  try {
    size = parseBlockSize(sizeText);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoul argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoul argument out of range");
  }
  // Also catches an empty size text, which parses as 0, and makes sure that the header reads below
  // stay inside the block.
  if (size < kAudioBlockHeaderBytes) throw std::runtime_error("bad audioShmSize");
  SharedMemory block = SharedMemory::open(name, size);
  const std::uint8_t* bytes = block.data();
  // Checked before the wait, so a block of another layout fails at once. The version must
  // therefore be in place before a reader opens the block; only the ready byte may come later.
  if (u32At(bytes, 0) != kAudioBlockVersion) throw std::runtime_error("shared memory version mismatch");
  const auto deadline = readyWait.count();
  // Counts sleeps, not elapsed time. Each sleep lasts at least 1 ms, so the real wait can exceed
  // readyWait; with a wait of 0 the byte is looked at once.
  for (long long slept = 0; readyByte(bytes) != 1; ++slept) {
    if (slept >= deadline) throw std::runtime_error("shared memory audio not ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Read only after the ready byte, since the fields are not sure to be complete before it.
  const AudioBlockHeader header = readAudioBlockHeader(bytes);
  checkAudioBlockHeader(header, size);
  BlockAudio audio;
  audio.frames = static_cast<std::int32_t>(header.frames);
  audio.channels = static_cast<std::int32_t>(header.channels);
  audio.sampleRate = static_cast<std::int32_t>(header.sampleRate);
  audio.block = std::move(block);
  return audio;
}

std::string audioBlockName(std::uint32_t processId, std::uint32_t processToken, std::uint32_t jobId) {
  // The longest name has 32 characters (6 + 8 + 1 + 8 + 1 + 8), which fits with its end mark.
  // Process 0x1234, token 1 and job 10 give "tso-a-1234-00000001-a".
  char name[40];
  std::snprintf(name, sizeof name, "%s%x-%08x-%x", kAudioBlockPrefix, processId, processToken, jobId);
  return name;
}

std::size_t removeAbandonedAudioBlocks() {
  return platform::os::removeNamedSharedMemoryOfEndedProcesses(kAudioBlockPrefix, [](const std::string& name) {
    unsigned processId = 0, token = 0, jobId = 0;
    // Stays empty for a name that does not rebuild exactly. sscanf also accepts upper-case digits
    // and trailing text, so "tso-a-1F-00000001-2" parses, but its rebuilt form has 1f and differs.
    std::optional<int> creator;
    // Only a name this function would give: another kind of name that begins alike stays.
    if (std::sscanf(name.c_str(), "tso-a-%x-%x-%x", &processId, &token, &jobId) == 3 &&
        processId <= static_cast<unsigned>(std::numeric_limits<int>::max()) &&
        audioBlockName(processId, token, jobId) == name) {
      creator = static_cast<int>(processId);
    }
    return creator;
  });
}

SharedMemory writeAudioBlock(const std::string& name, const float* interleaved, std::uint32_t frames,
                             std::uint32_t channels, std::uint32_t sampleRate) {
  // Widened before multiplying: 65536 frames of 65536 channels would give 0 in 32 bits.
  const std::uint64_t samples = static_cast<std::uint64_t>(frames) * channels;
  SharedMemory block = SharedMemory::create(name, kAudioBlockHeaderBytes + 4 * samples);
  std::uint8_t* bytes = block.data();
  std::memset(bytes, 0, kAudioBlockHeaderBytes);
  putU32(bytes, 0, kAudioBlockVersion);
  putU32(bytes, 4, frames);
  putU32(bytes, 8, sampleRate);
  putU32(bytes, 12, channels);
  // Without samples the source pointer may be null, which memcpy does not allow even for zero
  // bytes.
  if (samples > 0) std::memcpy(bytes + kAudioBlockHeaderBytes, interleaved, 4 * samples);
  __atomic_store_n(&bytes[kAudioBlockReadyOffset], std::uint8_t{1}, __ATOMIC_RELEASE);
  return block;
}

}  // namespace tessaro::inference::ipc
