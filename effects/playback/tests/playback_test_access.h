#pragma once
// What the tests reach inside Playback: its processing lock, its restart clock and its restart step.
#include <mutex>

#include "effects/playback/playback.h"

struct PlaybackTestAccess {
  static std::recursive_mutex& processingLock(Playback& playback) { return playback.processingLock; }
  static void setClock(Playback& playback, Playback::Clock clock) { playback.clock = std::move(clock); }
  static void restartAudioDeviceIfNeeded(Playback& playback) { playback.restartAudioDeviceIfNeeded(); }
};
