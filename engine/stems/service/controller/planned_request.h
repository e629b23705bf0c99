#pragma once
// The stem planner's requests as the stem service takes them: the one place where a planned
// request becomes a stems::StemRequest.
#include "engine/cache/premix/stem_planning.h"
#include "engine/stems/service/stem_request.h"

namespace tessaro::audio_engine::engine {

stems::StemRequest stemRequestOf(const render::StemRequest& planned);

}  // namespace tessaro::audio_engine::engine
