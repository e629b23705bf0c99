#pragma once
// The audio-workgroup interface. This platform has no workgroups: the listener registry works, and
// every platform query reports that there is none.
#include <functional>
#include <string>

namespace tessaro {

// Calls the listener once, at once, with the current workgroup; returns its id (1 for the first).
int addAudioWorkgroupListener(std::function<void(void*)> listener);
void removeAudioWorkgroupListener(int id);
// Called by playback when its device starts (with the device's workgroup) and stops (with null).
void setAudioWorkgroup(void* workgroup);
void* audioWorkgroupOfDevice();
void* copyAudioWorkgroup();
bool fetchEngineAudioWorkgroup(std::string& error);
// 0 joined, negative failed, positive a platform code; always -1 here.
int joinAudioWorkgroup(void* laneWorkgroupWord);

}  // namespace tessaro
