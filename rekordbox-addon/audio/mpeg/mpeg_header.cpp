/*
 * Decodes a header word by shifting out its bit fields, rejecting reserved values before any table
 * is indexed. Fields that do not depend on the bitrate are filled first, so a free-format header
 * still carries version, layer and sample rate. The bitrate and frame size follow only for a sized
 * header.
 */
#include "rekordbox-addon/audio/mpeg/mpeg_header.h"

namespace tessaro::exporter::rekordbox {
namespace {

// Bit rates in kbit/s by bitrate index.
constexpr std::int32_t kMpeg1Rates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // Layer III
};
constexpr std::int32_t kLowRateLayer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
// The low-rate tables serve both MPEG-2 and MPEG-2.5.
constexpr std::int32_t kLowRateLayers2And3[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::int32_t kMpeg1SampleRates[3] = {44100, 48000, 32000};

}  // namespace

int parseMpegHeader(std::uint32_t word, MpegHeader& out) noexcept {
  out = MpegHeader{};
  const std::uint32_t versionBits = (word >> 19) & 3;
  const std::uint32_t layerBits = (word >> 17) & 3;
  const std::uint32_t bitrateIndex = (word >> 12) & 15;
  const std::uint32_t rateIndex = (word >> 10) & 3;
  if ((word & 0xFFE00000u) != 0xFFE00000u || versionBits == 1 || layerBits == 0 || bitrateIndex == 15 ||
      rateIndex == 3) {
    return kInvalidHeader;
  }
  // Version bits 01 were rejected above, so a clear bit 20 can only mean MPEG-2.5.
  out.version = (word & (1u << 20)) == 0 ? 25 : ((word & (1u << 19)) != 0 ? 1 : 2);
  const bool lowSamplingFrequency = out.version != 1;
  out.layer = 4 - static_cast<std::int32_t>(layerBits);
  out.sampleRate = kMpeg1SampleRates[rateIndex];
  if (out.version == 2) out.sampleRate /= 2;
  if (out.version == 25) out.sampleRate /= 4;
  out.crcPresent = (word & (1u << 16)) == 0;
  out.channelMode = static_cast<std::int32_t>((word >> 6) & 3);
  out.samplesPerFrame = out.layer == 1 ? 384 : (out.layer == 3 && lowSamplingFrequency ? 576 : 1152);
  if (bitrateIndex == 0) return kFreeFormatHeader;

  if (!lowSamplingFrequency) {
    out.bitrateKbps = kMpeg1Rates[out.layer - 1][bitrateIndex];
  } else {
    out.bitrateKbps = out.layer == 1 ? kLowRateLayer1[bitrateIndex] : kLowRateLayers2And3[bitrateIndex];
  }
  const std::int32_t padding = static_cast<std::int32_t>((word >> 9) & 1);
  std::int32_t bytes = 0;
  if (out.layer == 1) {
    bytes = (out.bitrateKbps * 12000 / out.sampleRate + padding) * 4;
  } else if (out.layer == 2) {
    bytes = out.bitrateKbps * 144000 / out.sampleRate + padding;
  } else {
    // Low-rate Layer III frames hold half the samples, hence the doubled divisor: 128 kbit/s at
    // 44100 Hz gives 417 bytes, 64 kbit/s at 22050 Hz gives 208.
    bytes = out.bitrateKbps * 144000 / (out.sampleRate * (lowSamplingFrequency ? 2 : 1)) + padding;
  }
  out.frameBytes = bytes;
  return kSizedHeader;
}

}  // namespace tessaro::exporter::rekordbox
