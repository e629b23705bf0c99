/*
 * Copies a planned request field by field into the service's type; stem type and model are cast
 * unchecked, and a nonzero one becomes true.
 */
#include "engine/stems/service/controller/planned_request.h"

namespace tessaro::audio_engine::engine {

stems::StemRequest stemRequestOf(const render::StemRequest& planned) {
  return {planned.key,         static_cast<stems::FileType>(planned.stemType), static_cast<stems::StemModel>(planned.model),
          planned.firstFrame,  planned.frames,
          planned.sourceFrames, planned.one != 0, planned.sampleRate};
}

}  // namespace tessaro::audio_engine::engine
