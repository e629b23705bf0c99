#include "engine/export/synth_session.h"

#include "engine/effects/fxrack_host.h"
#include "engine/export/dry_on_error_effects_host.h"
#include "engine/export/lane_primer.h"
#include "engine/export/timed_effects_host.h"

namespace tessaro::audio_engine::exporter {

// Members go in reverse order: the primer and the controller before the wrappers and the host
// they point to, the own host last.
SynthSession::~SynthSession() = default;

}  // namespace tessaro::audio_engine::exporter
