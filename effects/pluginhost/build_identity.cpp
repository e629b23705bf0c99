/*
 * Returns the TSO_BUILD_ID text as a single string, created on the first call.
 */
#include "effects/pluginhost/build_identity.h"

#ifndef TSO_BUILD_ID
#error "TSO_BUILD_ID must be defined by the build"
#endif

namespace tessaro {

const juce::String& buildIdentity() {
  static const juce::String identity{TSO_BUILD_ID};
  return identity;
}

}  // namespace tessaro
