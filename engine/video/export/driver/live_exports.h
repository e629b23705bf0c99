#pragma once
// The video exports of the process, so that its exit can end them before it tears down what their
// threads use: the static destructors and the C library's clean-up of an exit would otherwise run
// beside a frame loop that draws, encodes or waits, and crash or hang the exit.
#include <chrono>

namespace tessaro::audio_engine::video {

class ExportDriver;

class LiveExports {
 public:
  // By each export as it is made and as it goes.
  static void add(ExportDriver* driver);
  static void remove(ExportDriver* driver);
  // By each export as its video thread starts and after the thread's last use of the export.
  static void videoThreadStarted();
  static void videoThreadEnded();
  // Ends every export of the process, and every one made after, for the process's exit on the
  // calling thread; then waits up to `bound` for their video threads to end. False when some did not.
  static bool endAll(std::chrono::milliseconds bound);
};

}  // namespace tessaro::audio_engine::video
