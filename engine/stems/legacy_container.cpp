/*
 * Reads one stem out of an old container by checking the header, then the whole offset table, and
 * only then decoding that stem's bytes in memory. The order matters: no field is read until the
 * size is known to cover it. The file variant loads the whole file and takes the same path.
 */
#include "engine/stems/legacy_container.h"

#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "engine/codec/decoding/memory_decoding.h"
#include "engine/core/system/files.h"

namespace tessaro::audio_engine::stems {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic{'T', 'S', 'O', 'A', 'A', 'C', '1', 0};
constexpr std::size_t kHeaderBytes = 24;
// The header and four pairs of two 8-byte numbers: 24 + 4 * 16 = 88.
constexpr std::size_t kTableBytes = 88;

// The lowest byte comes first: 44 AC 00 00 gives 0xAC44, or 44100. There is no bounds check here,
// so the caller tests the size beforehand.
template <typename T>
T readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace

std::optional<StereoPlanes> readLegacyContainer(std::span<const std::uint8_t> bytes, std::int32_t stem) {
  if (stem < 0 || stem > 3 || bytes.size() < kHeaderBytes) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  const auto frames = readLittleEndian<std::uint32_t>(bytes, 8);
  const auto rate = readLittleEndian<std::uint32_t>(bytes, 12);
  const auto stems = readLittleEndian<std::uint32_t>(bytes, 16);
  // More frames than a segment holds is no segment; refusing it also keeps a damaged header from
  // asking for gigabytes of padding.
  if (stems != 4 || frames == 0 || frames > kLegacyMaxFrames || rate == 0) return std::nullopt;
  if (bytes.size() < kTableBytes) return std::nullopt;
  std::uint64_t offsets[4];
  std::uint64_t lengths[4];
  for (std::size_t i = 0; i < 4; ++i) {
    offsets[i] = readLittleEndian<std::uint64_t>(bytes, kHeaderBytes + 16 * i);
    lengths[i] = readLittleEndian<std::uint64_t>(bytes, kHeaderBytes + 16 * i + 8);
    // Compared by subtraction because offset + length could wrap around 64 bits; the offset test
    // before it keeps the difference from going below zero. With 1000 bytes, offset 900 and length
    // 200, 200 > 100 refuses the container.
    if (lengths[i] == 0 || offsets[i] > bytes.size() || lengths[i] > bytes.size() - offsets[i]) return std::nullopt;
  }
  const auto s = static_cast<std::size_t>(stem);
  codec::MemoryAudio audio;
  try {
    audio = codec::decodeMemory(bytes.subspan(offsets[s], lengths[s]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (audio.rate < 0 || static_cast<std::uint32_t>(audio.rate) != rate || audio.channels.empty()) return std::nullopt;
  StereoPlanes planes;
  planes.left = std::move(audio.channels[0]);
  // A mono stem fills both sides; the copy relies on left having been filled first.
  planes.right = audio.channels.size() > 1 ? std::move(audio.channels[1]) : planes.left;
  // The decoded length may differ from the header's count, so the end is cut or padded with
  // silence.
  planes.left.resize(frames, 0.0f);
  planes.right.resize(frames, 0.0f);
  return planes;
}

std::optional<StereoPlanes> readSegmentFile(const std::filesystem::path& path, std::int32_t stem) {
  if (stem < 0 || stem > 3) return std::nullopt;
  const std::string bytes = core::readFileOrEmpty(path);
  if (bytes.empty()) return std::nullopt;
  return readLegacyContainer({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, stem);
}

}  // namespace tessaro::audio_engine::stems
