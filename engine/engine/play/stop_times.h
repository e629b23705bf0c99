#pragma once
// How long a stop took, in seconds, and where it waited.
namespace tessaro::audio_engine::engine {

struct StopTimes {
  double total = 0.0;          // from the stop request to the end of the stop
  double controlThread = 0.0;  // waiting for the control thread, less its waits for the message thread
  double renderThread = 0.0;   // from the stop's start on the control thread until the render thread acknowledged
  double messageThread = 0.0;  // the control thread's waits for the message thread, and until the teardown began
  double teardown = 0.0;       // the teardown of the play on the message thread
};

}  // namespace tessaro::audio_engine::engine
