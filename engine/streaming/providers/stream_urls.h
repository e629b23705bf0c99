#pragma once
// The ids in streamed-track and preview URLs: "tso-stream://beatport/" or
// "tso-stream://beatport-preview/" followed by an optional minus sign and decimal digits to the
// end, a signed 64-bit value above 0.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::streaming {

inline constexpr std::string_view kTrackUrlPrefix = "tso-stream://beatport/";
inline constexpr std::string_view kPreviewUrlPrefix = "tso-stream://beatport-preview/";

std::optional<std::int64_t> parseTrackUrl(std::string_view url) noexcept;
std::optional<std::int64_t> parsePreviewUrl(std::string_view url) noexcept;

}  // namespace tessaro::audio_engine::streaming
