#pragma once
// Setups and handlers of the kinds that drive controls other than a level: echo and reverb
// transitions, spin-back and vinyl-break, the cue-start slicer, stem switches, the key swap, noise
// sweeps, the scratch-in cut and the echo-out.
#include <array>
#include <string>

#include "engine/automation/handlers/level_handlers.h"

namespace tessaro::audio_engine::automation::detail {

// Registers nothing: beat repeats, reverse starts and scratches sound through the timeline's beat
// remaps, but still get an instance with their parameters.
void setupEmpty(Instance& instance, const AutoEffect& owner);
void setupEchoTransition(Instance& instance, const AutoEffect& owner);
void setupReverbTransition(Instance& instance, const AutoEffect& owner);
// The play speed moves to target over "beats" beats after the centre.
Setup playSpeed(double target);
void setupCueStart(Instance& instance, const AutoEffect& owner);
// Marks "virtual-stems-on" and "virtual-stems-" + stem.
Setup stemsManual(std::string stem);
// control: "virtual-stems-" + stem.
Setup virtualStems(std::string control);
void setupKeySwap(Instance& instance, const AutoEffect& owner);
void setupNoiseManual(Instance& instance, const AutoEffect& owner);
void setupRiser(Instance& instance, const AutoEffect& owner);
void setupDownSweep(Instance& instance, const AutoEffect& owner);
void setupSwoosh(Instance& instance, const AutoEffect& owner);
void setupScratchIn(Instance& instance, const AutoEffect& owner);
void setupEchoOut(Instance& instance, const AutoEffect& owner);

// The shifts of the outgoing and the incoming key that make the two keys most compatible.
std::array<double, 2> keySwapShifts(const AutoEffect& owner);

}  // namespace tessaro::audio_engine::automation::detail
