// The ".frames" side-file reader on any bytes. The source stamp is taken from the bytes, so that
// the reader goes past it; a table it accepts must be written back to bytes that read as the same
// table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cache/side_files/frame_table_file.h"

namespace render = tessaro::audio_engine::render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaro::audio_engine::core::FileStamp stamp;
  constexpr std::size_t stampAt = render::kFrameTableMagic.size() + 4;
  if (size >= stampAt + 16) {
    std::memcpy(&stamp.size, data + stampAt, 8);
    std::memcpy(&stamp.lastWriteTime, data + stampAt + 8, 8);
    stamp.ok = true;
  }
  const auto record = render::readFrameTable(bytes, stamp);
  if (!record) return 0;
  // Compared as written, since a table may hold NaN, which equals nothing.
  const std::string written = render::writeFrameTable(*record, stamp);
  const auto again = render::readFrameTable(written, stamp);
  if (!again || render::writeFrameTable(*again, stamp) != written) std::abort();
  return 0;
}
