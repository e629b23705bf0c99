#pragma once
// Setups and handlers of the kinds that shape a level: volume fades and swaps, the three EQ bands,
// the side-chain compression amount and the pass filters.
#include <functional>
#include <string>

#include "engine/automation/kinds/auto_effect.h"
#include "engine/automation/kinds/instance.h"

namespace tessaro::audio_engine::automation::detail {

using Setup = std::function<void(Instance& instance, const AutoEffect& owner)>;

void setupVolumeCrossFade(Instance& instance, const AutoEffect& owner);
void setupVolumeFadeOut(Instance& instance, const AutoEffect& owner);
void setupVolumeFadeIn(Instance& instance, const AutoEffect& owner);
void setupVolumeSwap(Instance& instance, const AutoEffect& owner);
// Marks the control: its value follows the effect's own curve (the manual kinds).
Setup markControl(std::string control);
Setup eqCrossFade(std::string control);
Setup eqFadeOut(std::string control);
Setup eqFadeIn(std::string control);
// The low band snaps its swap point to a whole beat of the effect.
Setup eqSwap(std::string control, bool lowBand);
void setupBassSwapFade(Instance& instance, const AutoEffect& owner);
Setup sideChainCrossFade(std::string control);
Setup sideChainSwap(std::string control);
Setup passFilter(bool lowPass);

// The outgoing side keeps its base until "beats" before the swap point, then takes the level; the
// incoming side holds the level until the swap point, then takes its base.
ValueHandler swapHandler(const AutoEffect& owner, const Params& params, bool snap);
// A ramp from the base to the level over beatsOfType beats before the centre.
ValueHandler fadeSwapHandler(const AutoEffect& owner, const Params& params);

}  // namespace tessaro::audio_engine::automation::detail
