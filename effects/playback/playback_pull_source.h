#pragma once
// Pull mode's source of 44100 Hz stereo audio: a plain function that the device thread calls for
// exactly the source frames each device block needs. It writes up to `frames` samples into each of
// the two arrays and returns how many frames it wrote.

struct PlaybackPullSource {
  int (*callback)(void* userData, float* left, float* right, int frames) = nullptr;
  void* userData = nullptr;
};
