#pragma once
// The playback state number; the C entry table reports these values.

enum class PlaybackState : int {
  Stopped = 0,
  Idle = 1,
  RestartPending = 2,
  Starting = 3,
  Playing = 4,
  Failed = 5,
  Interrupted = 6,
};
