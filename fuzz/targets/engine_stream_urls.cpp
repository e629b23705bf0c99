// Streamed-track and preview URLs through the parsers of their ids and the stream scheme test. An
// accepted id is above 0 and is exactly what the digits after the prefix say (leading zeros
// aside), and a text is never both a track and a preview URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/providers/stream_urls.h"

using namespace tessaro::audio_engine::streaming;

namespace {

void checkAccepted(std::string_view url, std::string_view prefix, std::int64_t id) {
  if (id <= 0 || url.substr(0, prefix.size()) != prefix || !isStreamUrl(url)) std::abort();
  std::string_view digits = url.substr(prefix.size());
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits != std::to_string(id)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view prefix : {kTrackUrlPrefix, kPreviewUrlPrefix, std::string_view()}) {
    const std::string url = std::string(prefix) + std::string(text);
    const auto track = parseTrackUrl(url);
    const auto preview = parsePreviewUrl(url);
    if (track && preview) std::abort();
    if (track) checkAccepted(url, kTrackUrlPrefix, *track);
    if (preview) checkAccepted(url, kPreviewUrlPrefix, *preview);
  }
  return 0;
}
