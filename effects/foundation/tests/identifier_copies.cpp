// A second source file with its own copies of the channel identifiers, for the test that copies
// from different files compare equal.
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"

namespace tessaro::testing {

juce::Identifier laneIdFromAnotherFile() { return channel::laneId; }
const juce::Identifier* laneIdAddressInAnotherFile() { return &channel::laneId; }

}  // namespace tessaro::testing
