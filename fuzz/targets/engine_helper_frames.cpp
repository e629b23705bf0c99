// The export helper's standard output as the engine's frame reader cuts it (first byte: the size
// of the reads, 1 to 256 bytes, the rest: the stream). Frames come out in the stream's order as its
// own bytes: encoding every frame delivered again gives a prefix of the stream. No frame is over
// the 256 MiB cap, and nothing comes after the reader said the stream ended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/export/helper/helper_frame_reader.h"

namespace host = tessaro::audio_engine::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = std::size_t(data[0]) + 1;
  const auto* stream = reinterpret_cast<const std::byte*>(data + 1);
  const std::size_t length = size - 1;
  std::size_t at = 0;
  host::HelperFrameReader reader([&](std::byte* buffer, std::size_t count) {
    const std::size_t n = std::min({count, piece, length - at});
    std::memcpy(buffer, stream + at, n);
    at += n;
    return n;
  });

  std::size_t consumed = 0;
  while (auto frame = reader.next()) {
    if (frame->json.size() + frame->samples.size() * sizeof(float) > host::HelperFrameReader::kLargestFrameBytes) {
      std::abort();
    }
    const std::vector<std::byte> again = host::encodeHelperFrame(frame->json, frame->samples);
    if (consumed + again.size() > length || std::memcmp(stream + consumed, again.data(), again.size()) != 0) {
      std::abort();
    }
    consumed += again.size();
  }
  if (reader.next().has_value()) std::abort();
  return 0;
}
