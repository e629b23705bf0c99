/*
 * Decodes PNG bytes into RGBA in passes that each rely on the one before. decodePng walks the
 * chunks to gather the header fields, palette, transparency and compressed data, then checks size
 * and format, because every later buffer length and index is computed from them. The data is
 * inflated into rows that each start with a filter byte, the filters are undone in that same
 * buffer, and the pixels are widened to four bytes. readPngFile feeds a whole file through the
 * same path. The error text is written only on failure.
 */
#include "engine/video/gl/images/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/core/system/files.h"

namespace tessaro::audio_engine::video {
namespace {

// The escape \x89 ends at P, which is no hex digit, so the literal holds exactly the 8 bytes
// counted here.
constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::uint32_t kMaxSide = 0x8000;

// Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would be
// shifted into the sign bit. The bytes 0, 0, 1, 2 give 258.
std::uint32_t bigEndian32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// At 8 bits a sample this is also the sample count, a palette index being one byte. Zero marks a
// colour type the decoder refuses.
std::size_t bytesPerPixel(int colourType) {
  switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Inflates one zlib stream into exactly expected bytes. The output grows with what the stream
// really gives, so a small file that claims a large picture costs no more than it holds, and the
// inflater never writes past what the header promised.
bool inflateExactly(const std::vector<std::uint8_t>& compressed, std::size_t expected, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;  // zlib counts in 32 bits
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  out.clear();
  // The first guess is four times the input but at least 64 KiB, capped at the promise: 1,000
  // compressed bytes for a 10 MB picture start with 65,536 bytes, and the loop doubles from there.
  out.resize(std::min<std::size_t>(expected, std::max<std::size_t>(std::size_t{1} << 16, compressed.size() * 4)));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  int result = Z_OK;
  while (true) {
    if (produced == out.size() && out.size() < expected) out.resize(std::min(expected, out.size() * 2));
    const std::size_t inChunk = std::min(compressed.size() - consumed, kChunk);
    const std::size_t outChunk = std::min(out.size() - produced, kChunk);
    stream.next_in = const_cast<Bytef*>(compressed.data() + consumed);
    stream.avail_in = static_cast<uInt>(inChunk);
    // Once all expected bytes are out, the space offered is 0, yet inflate can still read the
    // stream's end marker and checksum, so the loop must not stop merely because the output is
    // full.
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(outChunk);
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t read = inChunk - stream.avail_in;
    const std::size_t written = outChunk - stream.avail_out;
    consumed += read;
    produced += written;
    // Z_BUF_ERROR only says that this call could make no progress, so it isn't treated as a broken
    // stream; the check below decides whether to go on.
    if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) break;
    // No progress: the input ended inside the stream, or the stream holds more than promised.
    if (read == 0 && written == 0) break;
  }
  inflateEnd(&stream);
  // Both tests are needed: a complete stream may hold too few bytes, and a full buffer may come
  // from a stream that never ended.
  return result == Z_STREAM_END && produced == expected;
}

// Picks whichever of left, above and upper left is nearest to a + b - c. For 10, 20 and 12 that
// estimate is 18, the distances are 8, 2 and 6, and 20 wins. Ties go to a, then b; the order must
// match the encoder's.
std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Undoes the row filters in place; the rows lose nothing, each keeps its leading filter byte.
bool unfilter(std::vector<std::uint8_t>& data, std::size_t rowBytes, std::size_t rows, std::size_t pixelBytes) {
  const std::size_t stride = rowBytes + 1;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = data.data() + y * stride + 1;
    const std::uint8_t* above = y > 0 ? data.data() + (y - 1) * stride + 1 : nullptr;
    const std::uint8_t filter = row[-1];
    if (filter > 4) return false;
    // Runs left to right and top to bottom because a, b and c must be bytes already restored.
    // Neighbours outside the picture count as 0.
    for (std::size_t j = 0; j < rowBytes; ++j) {
      const int a = j >= pixelBytes ? row[j - pixelBytes] : 0;
      const int b = above != nullptr ? above[j] : 0;
      const int c = above != nullptr && j >= pixelBytes ? above[j - pixelBytes] : 0;
      int predictor = 0;
      switch (filter) {
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: break;
      }
      // The sum wraps at 256, as the filters require: 250 plus a predictor of 10 gives 4.
      row[j] = static_cast<std::uint8_t>(row[j] + predictor);
    }
  }
  return true;
}

}  // namespace

std::optional<RgbaImage> decodePng(std::string_view input, std::string& error) {
  if (input.size() < 8 || input.substr(0, 8) != kSignature) {
    error = "not a PNG";
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::size_t size = input.size();
  bool sawHeader = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::string_view palette;
  std::string_view transparency;
  std::vector<std::uint8_t> compressed;
  // 20 is the signature plus the smallest chunk. Anything shorter skips the walk and fails below
  // for want of a header.
  if (size >= 20) {
    std::size_t at = 8;
    while (size - at >= 12) {
      // Held in 64 bits so that adding 12 (length, type and checksum fields) can't wrap, even for
      // a length of 0xFFFFFFFF. The check that follows also keeps at within size, so size - at
      // never underflows.
      const std::uint64_t length = bigEndian32(bytes + at);
      if (12 + length > size - at) {
        error = "a PNG chunk runs past the end of the file";
        return std::nullopt;
      }
      const std::string_view type(input.data() + at + 4, 4);
      const std::uint8_t* data = bytes + at + 8;
      // data[12] is read below, so a header needs at least 13 bytes; a shorter one is passed over
      // and sawHeader stays false.
      if (type == "IHDR" && length > 12) {
        width = bigEndian32(data);
        height = bigEndian32(data + 4);
        bitDepth = data[8];
        colourType = data[9];
        interlace = data[12];
        sawHeader = true;
      } else if (type == "PLTE") {
        palette = input.substr(at + 8, length);
      } else if (type == "tRNS") {
        transparency = input.substr(at + 8, length);
      } else if (type == "IDAT") {
        // The IDAT chunks are pieces of one zlib stream and may split it anywhere, so they are
        // joined before inflating.
        compressed.insert(compressed.end(), data, data + length);
      } else if (type == "IEND") {
        break;
      }
      at += 12 + length;
    }
  }
  // Signed 32-bit sizes, as the header's fields are read: anything above 0x7FFFFFFF is negative.
  if (!sawHeader || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    error = "a PNG without a valid size";
    return std::nullopt;
  }
  const std::size_t pixelBytes = bytesPerPixel(colourType);
  if (bitDepth != 8 || pixelBytes == 0 || interlace != 0 || (colourType == 3 && palette.empty())) {
    error = "a PNG this doesn't read (bit depth " + std::to_string(bitDepth) + ", colour type " +
            std::to_string(colourType) + (interlace != 0 ? ", interlaced" : "") + ")";
    return std::nullopt;
  }
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxPngPixels) {
    error = "a PNG too large to read (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
    return std::nullopt;
  }
  const std::size_t rowBytes = std::size_t{width} * pixelBytes;
  // Each row carries one extra filter byte: 3 x 2 RGB pixels take 2 * (9 + 1) = 20 bytes.
  const std::size_t filteredBytes = std::size_t{height} * (rowBytes + 1);
  std::vector<std::uint8_t> filtered;
  if (!inflateExactly(compressed, filteredBytes, filtered)) {
    error = "a PNG whose image data doesn't inflate";
    return std::nullopt;
  }
  compressed = {};
  if (!unfilter(filtered, rowBytes, height, pixelBytes)) {
    error = "a PNG with an unknown row filter";
    return std::nullopt;
  }

  RgbaImage image;
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.pixels.resize(pixels * 4);
  std::uint8_t* out = image.pixels.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = filtered.data() + y * (rowBytes + 1) + 1;
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      const std::uint8_t* p = row + x * pixelBytes;
      switch (colourType) {
        case 0: out[0] = out[1] = out[2] = p[0]; out[3] = 255; break;
        case 2: out[0] = p[0]; out[1] = p[1]; out[2] = p[2]; out[3] = 255; break;
        case 4: out[0] = out[1] = out[2] = p[0]; out[3] = p[1]; break;
        case 6: std::copy_n(p, 4, out); break;
        // Only colour type 3 gets here, since bytesPerPixel gave 0 for the unknown ones.
        default: {
          const std::size_t index = p[0];
          // Tests the entry's last byte: a 6-byte palette accepts index 1 (byte 5) and refuses
          // index 2 (byte 8).
          if (3 * index + 2 >= palette.size()) {
            error = "a PNG pixel outside its palette";
            return std::nullopt;
          }
          out[0] = static_cast<std::uint8_t>(palette[3 * index]);
          out[1] = static_cast<std::uint8_t>(palette[3 * index + 1]);
          out[2] = static_cast<std::uint8_t>(palette[3 * index + 2]);
          // The transparency list may be shorter than the palette; entries beyond it are opaque.
          out[3] = index < transparency.size() ? static_cast<std::uint8_t>(transparency[index]) : 255;
        }
      }
    }
  }
  return image;
}

std::optional<RgbaImage> readPngFile(const std::filesystem::path& path, std::string& error) {
  std::ifstream file(core::longPath(path), std::ios::binary);
  if (!file) {
    error = "cannot open " + core::pathToUtf8(path);
    return std::nullopt;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto image = decodePng(bytes, error);
  if (!image) error += " (" + core::pathToUtf8(path) + ")";
  return image;
}

}  // namespace tessaro::audio_engine::video
