/*
 * Declares the functions around one playback handle: createPlayback makes it on the message
 * thread, the start, stop and query functions need it alive, and destroyPlayback ends it. Apart
 * from destroyPlayback, which accepts null, they expect a valid handle.
 */
#pragma once
// The playback entries of the C table.
#include "effects/capi/tso_ie_full_abi.h"
#include "effects/playback/playback.h"

namespace tessaro::capi {

TsoIeFullPlayback* createPlayback(TsoIeFullPlaybackPullCallback pull, void* pullContext,
                                  TsoIeFullPlaybackStatusCallback status, void* statusContext);
void destroyPlayback(TsoIeFullPlayback* playback);
std::int32_t startPlayback(TsoIeFullPlayback* playback, const char* deviceType, const char* inputName,
                           const char* outputName);
void stopPlayback(TsoIeFullPlayback* playback);
std::int32_t getPlaybackDevices(TsoIeFullPlayback* playback, std::int32_t kind, TsoIeFullTextCallback callback,
                                void* context);
void getPlaybackStatus(TsoIeFullPlayback* playback, TsoIeFullPlaybackStatus* status);

}  // namespace tessaro::capi
