#include "rekordbox-addon/audio/mpeg/frame_map_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

// Bit rates by row (3 - layer bits, + 3 for MPEG-1) and bitrate index: every MPEG-2 row, Layer I
// included, is the low-sampling-frequency Layer II/III row.
constexpr std::int32_t kFrameMapRates[6][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
constexpr std::int32_t kMpeg2Rates[3] = {22050, 24000, 16000};
constexpr std::int32_t kMpeg1Rates[3] = {44100, 48000, 32000};

// The header fields that must stay the same along the map: sync, version, layer, rate index, mode.
constexpr std::uint32_t kRunMask = 0xFFFE0CC0u;

struct FrameFields {
  std::uint32_t versionBit = 0;  // 1 for MPEG-1
  std::uint32_t layerBits = 0;
  std::uint32_t rateIndex = 0;
  std::uint32_t mode = 0;

  static FrameFields of(std::uint32_t word) noexcept {
    return {(word >> 19) & 1, (word >> 17) & 3, (word >> 10) & 3, (word >> 6) & 3};
  }
  bool operator==(const FrameFields&) const = default;
  bool mpeg1() const noexcept { return versionBit == 1; }
  std::int32_t sampleRate() const noexcept { return mpeg1() ? kMpeg1Rates[rateIndex] : kMpeg2Rates[rateIndex]; }
};

// Each header is read once, as a word, and every test and size comes from that word: bytes read
// again could differ (memory another thread writes) and give a size of a header never tested.
bool isFrameSync(std::uint32_t word) noexcept {
  const std::uint32_t byte1 = (word >> 16) & 0xFF;
  const std::uint32_t byte2 = (word >> 8) & 0xFF;
  return (word >> 24) == 0xFF && byte1 >= 0xF0 && (byte1 & 6) != 0 && byte2 >= 0x10 && byte2 < 0xF0 &&
         (byte2 & 0x0C) != 0x0C;
}

// Only for a word that passes isFrameSync: its rate index is never 3.
std::int64_t frameMapSize(std::uint32_t word) noexcept {
  const FrameFields fields = FrameFields::of(word);
  const std::uint32_t row = 3 - fields.layerBits + 3 * fields.versionBit;
  const std::int32_t bitrate = kFrameMapRates[row][(word >> 12) & 15];
  const std::int32_t padding = static_cast<std::int32_t>((word >> 9) & 1);
  return bitrate * (fields.mpeg1() ? 144000 : 72000) / fields.sampleRate() + padding;
}

std::int64_t syncSafe28(const MpegBytes& bytes, std::int64_t position) noexcept {
  std::int64_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 7 | (bytes.at(position + i) & 0x7F);
  return value;
}

}  // namespace

bool scanFrameMap(const MpegBytes& bytes, Mp3StreamInfo& stream) {
  const std::int64_t length = bytes.length();
  std::vector<std::int64_t>& map = stream.frameOffsets;
  std::int64_t a = 0;
  bool first = true;
  bool vbr = false;
  bool info = false;
  int mismatches = 0;
  int channels = 0;
  FrameFields runFields;
  bool failed = false;

  while (a >= 0 && a <= length - 4) {
    if (a <= length - 3 && bytes.hasTag(a, "ID3")) {
      const int v = bytes.at(a + 3) * 10 + bytes.at(a + 4);
      if (a + 3 <= length - 2 && (v == 20 || v == 30 || v == 31 || v == 40)) {
        if (a + 6 > length - 4) {
          failed = true;
          break;
        }
        a = a + 10 + syncSafe28(bytes, a + 6);
      } else {
        a = a + 3;
      }
      continue;
    }
    const std::uint32_t word = bytes.bigEndian32(a);
    if (!isFrameSync(word)) {
      ++a;
      continue;
    }
    channels = ((word >> 6) & 3) == 3 ? 1 : 2;

    if (first) {
      // The header must open three matching ones.
      bool finished = false;
      bool mismatch = false;
      std::int64_t p = a;
      for (int j = 0; j < 3; ++j) {
        if (p > length - 4 || bytes.hasTag(p, "TAG")) {
          finished = true;
          break;
        }
        const std::uint32_t next = bytes.bigEndian32(p);
        if (!isFrameSync(next) || (next & kRunMask) != (word & kRunMask)) {
          mismatch = true;
          break;
        }
        if (j < 2) p += frameMapSize(next);
      }
      if (finished) break;
      if (mismatch) {
        ++a;
        continue;
      }
    }

    const std::int64_t size = frameMapSize(word);
    const FrameFields fields = FrameFields::of(word);
    if (first) {
      const bool mono = fields.mode == 3;
      const std::int64_t side = fields.mpeg1() ? (mono ? 17 : 32) : (mono ? 9 : 17);
      const std::int64_t t = a + 4 + side;
      if (t > length - 12) break;
      if (bytes.hasTag(t, "Xing") && (bytes.at(a + side + 11) & 1) != 0) {
        vbr = true;
      } else if (bytes.hasTag(t, "Info")) {
        info = true;
      }
      if (!vbr) {
        if (t > length - 18 || (side != 32 && a + 36 > length - 18)) break;
        if (bytes.hasTag(a + 36, "VBRI")) vbr = true;
      }
      map.push_back(a);
      if (vbr || info) stream.tagSamples = fields.mpeg1() ? 1152 : 576;
      if (vbr) stream.vbrTagFrame = true;
      runFields = fields;
      first = false;
      a += size;
    } else if (fields == runFields) {
      map.push_back(a);
      mismatches = 0;
      a += size;
    } else if (map.size() < 4) {
      // A run of fewer than four frames is dropped; the tag findings of the dropped run stay.
      a = map.back() + 1;
      map.clear();
      ++stream.restarts;
      first = true;
      vbr = info = false;
      mismatches = 0;
    } else if (mismatches > 3) {
      break;
    } else {
      ++stream.skippedHeaders;
      ++mismatches;
      ++a;
    }
  }

  if (failed || channels == 0 || map.empty()) {
    map.clear();
    stream.tagSamples = 0;
    stream.vbrTagFrame = false;
    return false;
  }
  stream.mapChannelMode = static_cast<std::int32_t>(runFields.mode);
  stream.mapLayer = 4 - static_cast<std::int32_t>(runFields.layerBits);
  stream.mapVersion = runFields.mpeg1() ? 1 : 2;
  stream.mapSampleRate = runFields.sampleRate();
  stream.samplesPerFrame = runFields.mpeg1() ? 1152 : 576;
  return true;
}

}  // namespace tessaro::exporter::rekordbox
