#pragma once
#include "rekordbox-addon/audio/mpeg/mp3_stream_info.h"
#include "rekordbox-addon/audio/mpeg/mpeg_bytes.h"

namespace tessaro::exporter::rekordbox {

// rekordbox's own frame scan: fills the frame map and the `map...`, `tagSamples`, `vbrTagFrame`,
// `restarts` and `skippedHeaders` fields of `stream`; false (and an empty map) when it finds none.
// Its peculiarities are deliberate: a 12-bit sync that never takes MPEG-2.5, every frame sized by
// the Layer III formula, three matching headers before a first frame.
bool scanFrameMap(const MpegBytes& bytes, Mp3StreamInfo& stream);

}  // namespace tessaro::exporter::rekordbox
