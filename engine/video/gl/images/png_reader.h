#pragma once
// The layers' PNG reader: 8-bit, non-interlaced grey, grey and alpha, RGB, RGBA and palette
// pictures, inflated with zlib. Failures answer none with one text and throw nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/video/gl/images/rgba_image.h"

namespace tessaro::audio_engine::video {

// The most pixels a picture may have; larger ones are refused before anything is allocated.
inline constexpr std::uint64_t kMaxPngPixels = std::uint64_t{64} << 20;

std::optional<RgbaImage> decodePng(std::string_view bytes, std::string& error);

// Reads the whole file and decodes it; a decoding failure's text gets " (" + path + ")".
std::optional<RgbaImage> readPngFile(const std::filesystem::path& path, std::string& error);

}  // namespace tessaro::audio_engine::video
