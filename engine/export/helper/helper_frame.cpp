/*
 * Packs one message into a single contiguous buffer, so that the sender can write header, JSON and
 * samples in one call.
 */
#include "engine/export/helper/helper_frame.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessaro::audio_engine::host {
namespace {

static_assert(std::endian::native == std::endian::little, "frames are written in the machine's byte order");

void putU32(std::byte* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

std::vector<std::byte> encodeHelperFrame(std::string_view json, std::span<const float> samples) {
  // At most 1073741823 samples pass, which are 4294967292 bytes and still fit the header's u32.
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  // Compared as sample counts, so that the byte count itself cannot wrap.
  if (json.size() > kLimit || samples.size() > kLimit / sizeof(float)) throw std::length_error("a frame over 4 GB");
  const std::size_t payloadBytes = samples.size() * sizeof(float);
  // JSON of 2 bytes with 3 samples gives 8 + 2 + 12 = 22 bytes. The samples then start at offset
  // 10, unaligned for a float, which is why they are copied as bytes.
  std::vector<std::byte> frame(HelperFrame::kHeaderBytes + json.size() + payloadBytes);
  putU32(frame.data(), static_cast<std::uint32_t>(json.size()));
  putU32(frame.data() + 4, static_cast<std::uint32_t>(payloadBytes));
  if (!json.empty()) std::memcpy(frame.data() + HelperFrame::kHeaderBytes, json.data(), json.size());
  if (payloadBytes > 0) {
    std::memcpy(frame.data() + HelperFrame::kHeaderBytes + json.size(), samples.data(), payloadBytes);
  }
  return frame;
}

}  // namespace tessaro::audio_engine::host
