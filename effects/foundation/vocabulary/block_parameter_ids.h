#pragma once
// The parameter identifiers of the built-in blocks of a lane, by which the effects engine builds its
// parameter layouts and the audio engine addresses those parameters as plain text.
#include <juce_core/juce_core.h>

namespace tessaro::block_params {

// Effect block.
const juce::String effect_block_enabled{"effect_block_enabled"};
const juce::String effect_block_effect0{"effect_block_effect0"};
const juce::String effect_block_effect1{"effect_block_effect1"};
const juce::String effect_block_dry_wet{"effect_block_dry_wet"};
const juce::String effect_block_effect_type{"effect_block_effect_type"};

// Production effects: limiter.
const juce::String production_effects_limiter_enabled{"production_effects_limiter_enabled"};
const juce::String production_effects_limiter_lookahead{"production_effects_limiter_lookahead"};
const juce::String production_effects_limiter_attack{"production_effects_limiter_attack"};
const juce::String production_effects_limiter_release{"production_effects_limiter_release"};
const juce::String production_effects_limiter_knee{"production_effects_limiter_knee"};
const juce::String production_effects_limiter_soft_clip{"production_effects_limiter_soft_clip"};
const juce::String production_effects_limiter_gain{"production_effects_limiter_gain"};
const juce::String production_effects_limiter_ceiling{"production_effects_limiter_ceiling"};
const juce::String production_effects_limiter_stereo_link{"production_effects_limiter_stereo_link"};
const juce::String production_effects_limiter_envelope_mode{"production_effects_limiter_envelope_mode"};

// Transition effects: delay.
const juce::String transition_effect_delay_time{"transition_effect_delay_time"};
const juce::String transition_effect_delay_dry_wet{"transition_effect_delay_dry_wet"};

}  // namespace tessaro::block_params
