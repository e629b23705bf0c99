#pragma once
// The failed-check reporter of the effects library. A caller tests its condition itself and calls
// this only when the condition failed: the failure is counted, its text logged at ERROR, and the
// result (false) becomes the caller's answer, which then skips the step that needed the value.
// On a real-time thread the text goes through the logger's real-time slots, so an audio thread
// never takes the logger's lock; pass a literal there, which needs no allocation.
#include <cstdint>

#include <juce_core/juce_core.h>

namespace tessaro {

bool fxrackCheck(bool condition, const juce::String& message);
bool fxrackCheck(bool condition, const char* message);

// Failed checks since the process started.
std::int64_t failedCheckCount();

}  // namespace tessaro
