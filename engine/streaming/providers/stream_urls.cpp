/*
 * Reads the id behind a fixed URL prefix; the whole rest of the string has to be a number.
 */
#include "engine/streaming/providers/stream_urls.h"

#include <charconv>

namespace tessaro::audio_engine::streaming {
namespace {

std::optional<std::int64_t> idAfter(std::string_view url, std::string_view prefix) noexcept {
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = url.substr(prefix.size());
  const std::size_t digits = rest.starts_with('-') ? 1 : 0;
  if (rest.size() <= digits || rest.find_first_not_of("0123456789", digits) != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  const auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // A lone minus or a plus sign has failed above. Here -5 and 0 fail the range test,
  // 9223372036854775808 fails as an overflow, and 0012 gives 12.
  if (failure != std::errc() || end != rest.data() + rest.size() || id <= 0) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::int64_t> parseTrackUrl(std::string_view url) noexcept { return idAfter(url, kTrackUrlPrefix); }

std::optional<std::int64_t> parsePreviewUrl(std::string_view url) noexcept { return idAfter(url, kPreviewUrlPrefix); }

}  // namespace tessaro::audio_engine::streaming
