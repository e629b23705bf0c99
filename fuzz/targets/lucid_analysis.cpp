// A track's Lucid analysis files as the layer checks them: the first eight bytes give the columns
// and rows, the rest is split into the spectrogram, envelope and levels files by two more lengths.
// Files that pass hold exactly the bytes of the textures uploaded from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/video/layers/scenes/lucid_layer.h"

using tessaro::audio_engine::video::LucidLayer;

namespace {

std::uint32_t readWord(const std::uint8_t* data) {
  std::uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const auto columns = static_cast<std::int32_t>(readWord(data));
  const auto rows = static_cast<std::int32_t>(readWord(data + 4));
  const std::string rest(reinterpret_cast<const char*>(data + 16), size - 16);
  const std::size_t first = std::min<std::size_t>(readWord(data + 8), rest.size());
  const std::size_t second = std::min<std::size_t>(readWord(data + 12), rest.size() - first);
  const auto files = LucidLayer::AnalysisFiles::fromBytes(rest.substr(0, first), rest.substr(first, second),
                                                          rest.substr(first + second), columns, rows);
  if (!files.valid) return 0;
  if (columns < 1 || rows < 1) std::abort();
  const auto c = static_cast<unsigned __int128>(columns);
  const auto r = static_cast<unsigned __int128>(rows);
  if (files.spectrogram.size() != c * 128 * r * 2048) std::abort();
  if (files.envelope.size() != c * r * 2048 * 4) std::abort();
  if (files.levels.size() != 256) std::abort();
  return 0;
}
