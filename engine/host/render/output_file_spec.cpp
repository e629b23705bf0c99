#include "engine/host/render/output_file_spec.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/export/file_sink.h"

namespace tessaro::audio_engine::host {

exporter::FileSinkOptions outputFileSpec(const RenderOutput& output) {
  exporter::FileSinkOptions spec;
  spec.path = std::filesystem::path(output.path);
  spec.format = exporter::formatFromName(output.format).value_or(0);
  spec.bitDepth = static_cast<std::int32_t>(output.bitDepth.value_or(16));
  // A bitrate past 32 bits is left for the encoder to refuse, not wrapped into a plausible one.
  spec.bitrate = static_cast<std::int32_t>(
      std::min<std::int64_t>(output.bitrate.value_or(320), std::numeric_limits<std::int32_t>::max()));
  return spec;
}

}  // namespace tessaro::audio_engine::host
