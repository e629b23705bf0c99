#pragma once
#include "engine/export/sinks/file_sink_options.h"
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

// The file a WAV, FLAC or MP3 render writes: an unknown format counts as WAV, 16 bits and 320 kbit/s
// unless the request says otherwise.
exporter::FileSinkOptions outputFileSpec(const RenderOutput& output);

}  // namespace tessaro::audio_engine::host
