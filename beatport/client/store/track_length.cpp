#include "beatport/client/store/track_length.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace beatport {
namespace {

constexpr std::uint64_t kBlockBytes = 1024;

class Walk {
 public:
  Walk(std::uint64_t length, const BlockFileReader& read) : length_(length), read_(read) {}

  // The end the container's headers give, when only filling follows it in the last block.
  std::optional<std::uint64_t> run() {
    if (length_ < kBlockBytes || length_ % kBlockBytes != 0) return std::nullopt;
    std::array<std::uint8_t, 16> head{};
    if (!bytesAt(0, head.data(), 12)) return std::nullopt;
    if (head[4] == 'f' && head[5] == 't' && head[6] == 'y' && head[7] == 'p') return boxes();
    std::uint64_t start = 0;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
      const std::optional<std::uint64_t> size = synchsafe(&head[6]);
      if (!size) return std::nullopt;
      start = 10 + *size + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    return frames(start);
  }

 private:
  bool bytesAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    return offset <= length_ && count <= length_ - offset && read_(offset, out, count) == count;
  }

  // Whether the headers' end lies in the last block with nothing but zero bytes after it.
  bool endsInFilling(std::uint64_t end) const {
    if (end <= length_ - kBlockBytes || end >= length_) return false;
    std::array<std::uint8_t, kBlockBytes> tail{};
    const std::size_t count = static_cast<std::size_t>(length_ - end);
    if (!bytesAt(end, tail.data(), count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (tail[i] != 0) return false;
    }
    return true;
  }

  static std::optional<std::uint64_t> synchsafe(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if ((bytes[i] & 0x80) != 0) return std::nullopt;
      value = (value << 7) | bytes[i];
    }
    return value;
  }

  // ISO base media boxes: a 32-bit size (1: a 64-bit size follows the type; 0: to the end of the
  // file, which tells nothing) and a type of four printable characters.
  std::optional<std::uint64_t> boxes() const {
    std::uint64_t at = 0;
    while (at < length_) {
      if (endsInFilling(at)) return at;
      std::array<std::uint8_t, 16> header{};
      if (!bytesAt(at, header.data(), 8)) return std::nullopt;
      for (int i = 4; i < 8; ++i) {
        if (header[i] < 0x20 || header[i] > 0x7E) return std::nullopt;
      }
      std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) | (std::uint64_t{header[2]} << 8) | header[3];
      if (size == 1) {
        if (!bytesAt(at + 8, header.data() + 8, 8)) return std::nullopt;
        size = 0;
        for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
        if (size < 16) return std::nullopt;
      } else if (size < 8) {
        return std::nullopt;
      }
      if (size > length_ - at) return std::nullopt;
      at += size;
    }
    return std::nullopt;
  }

  // The length of the ADTS or MPEG audio frame whose header is at hand, 0 when it is none.
  static std::uint64_t frameLength(const std::array<std::uint8_t, 8>& header) {
    if (header[0] != 0xFF) return 0;
    if ((header[1] & 0xF6) == 0xF0) {  // ADTS: layer bits 00
      const std::uint64_t length = (std::uint64_t{header[3] & 0x03u} << 11) | (std::uint64_t{header[4]} << 3) | (header[5] >> 5);
      return length >= 7 ? length : 0;
    }
    if ((header[1] & 0xE0) != 0xE0) return 0;
    static constexpr std::uint16_t kBitrates[5][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2, 2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2, 2.5 layers II, III
    };
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const int version = (header[1] >> 3) & 0x03;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((header[1] >> 1) & 0x03);
    const int bitrateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 0x03;
    if (version == 1 || layer == 4 || rateIndex == 3) return 0;
    const bool first = version == 3;
    const int row = first ? layer - 1 : (layer == 1 ? 3 : 4);
    const std::uint64_t bitrate = std::uint64_t{kBitrates[row][bitrateIndex]} * 1000;
    if (bitrate == 0) return 0;
    const std::uint64_t rate = kRates[rateIndex] >> (first ? 0 : (version == 2 ? 1 : 2));
    const std::uint64_t padding = (header[2] >> 1) & 0x01;
    if (layer == 1) return (12 * bitrate / rate + padding) * 4;
    const std::uint64_t factor = layer == 3 && !first ? 72 : 144;
    return factor * bitrate / rate + padding;
  }

  std::optional<std::uint64_t> frames(std::uint64_t at) const {
    bool any = false;
    while (at < length_) {
      if (any && endsInFilling(at)) return at;
      std::array<std::uint8_t, 8> header{};
      if (!bytesAt(at, header.data(), 6)) return std::nullopt;
      if (any && header[0] == 'T' && header[1] == 'A' && header[2] == 'G' && at + 128 <= length_) {
        return endsInFilling(at + 128) ? std::optional<std::uint64_t>(at + 128) : std::nullopt;
      }
      const std::uint64_t length = frameLength(header);
      if (length == 0 || length > length_ - at) return std::nullopt;
      at += length;
      any = true;
    }
    return std::nullopt;
  }

  const std::uint64_t length_;
  const BlockFileReader& read_;
};

}  // namespace

std::optional<std::uint64_t> trackLengthInBlockFile(std::uint64_t fileLength, const BlockFileReader& read) {
  return Walk(fileLength, read).run();
}

std::optional<std::uint64_t> trackLengthInBlockFile(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::uint64_t> length;
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
    const BlockFileReader read = [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
      std::size_t got = 0;
      while (got < count) {
        const ssize_t n = ::pread(file, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      return got;
    };
    length = trackLengthInBlockFile(static_cast<std::uint64_t>(status.st_size), read);
  }
  ::close(file);
  return length;
}

}  // namespace beatport
