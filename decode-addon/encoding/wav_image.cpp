/*
 * Lays out a WAV file in memory: each header field at its fixed offset, then the samples behind
 * them. The two helpers store numbers byte by byte, lowest first, so the result is little-endian
 * on any host.
 */
#include "decode-addon/encoding/wav_image.h"

#include <cstring>
#include <stdexcept>

namespace {

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> WavImage::build(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right,
                                          std::uint64_t frames, std::uint32_t sampleRate) {
  if (frames > kMaxFrames) throw std::length_error("Audio is too long for a WAV file");
  // The check above keeps both this product and the 36 added to it below within 32 bits.
  const auto dataSize = static_cast<std::uint32_t>(frames * 4);
  std::vector<std::uint8_t> image(44 + std::size_t(dataSize), 0);
  std::uint8_t* header = image.data();
  std::memcpy(header, "RIFF", 4);
  // This size leaves out the 8 bytes up to its own end: one frame gives 4 + 36 = 40 in an image of
  // 48 bytes.
  put32(header + 4, dataSize + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, 2);
  put32(header + 24, sampleRate);
  put32(header + 28, sampleRate * 4);
  put16(header + 32, 4);
  put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, dataSize);
  for (std::uint64_t i = 0; i < frames; ++i) {
    put16(header + 44 + 4 * i, static_cast<std::uint16_t>(left[i]));
    put16(header + 46 + 4 * i, static_cast<std::uint16_t>(right[i]));
  }
  return image;
}
