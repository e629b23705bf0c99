// The play through the export pipeline: not available in this build; the play fails with a note.
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {

void Engine::Impl::playExport(const PlayOptions&, std::shared_ptr<const model::Project>, std::uint64_t) {
  markFailed("an export play is not available");
}

}  // namespace tessaro::audio_engine::engine
