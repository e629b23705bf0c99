// Files through the video layers' PNG reader. A picture read has a valid size within the pixel
// cap and exactly four bytes per pixel; a refusal carries one of the reader's texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/video/gl/images/png_reader.h"

using tessaro::audio_engine::video::decodePng;
using tessaro::audio_engine::video::kMaxPngPixels;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto image = decodePng(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (image) {
    if (image->width < 1 || image->width > 32768 || image->height < 1 || image->height > 32768) std::abort();
    const std::uint64_t pixels = std::uint64_t(image->width) * std::uint64_t(image->height);
    if (pixels > kMaxPngPixels || image->pixels.size() != pixels * 4) std::abort();
    return 0;
  }
  const std::string_view text = error;
  const bool known = text == "not a PNG" || text == "a PNG chunk runs past the end of the file" ||
                     text == "a PNG without a valid size" || text.starts_with("a PNG this doesn't read (bit depth ") ||
                     text.starts_with("a PNG too large to read (") ||
                     text == "a PNG whose image data doesn't inflate" || text == "a PNG with an unknown row filter" ||
                     text == "a PNG pixel outside its palette";
  if (!known) std::abort();
  return 0;
}
