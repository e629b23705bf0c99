/*
 * Turns the measured times of a stop, and the numeric codes of phases and play steps, into short
 * English phrases. The part times are listed in phase order, so the index of the slowest part also
 * serves as the phase number that selects its name.
 */
#include "engine/engine/play/stop_texts.h"

#include <cstdio>

namespace tessaro::audio_engine::engine {
namespace {

std::string seconds(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

}  // namespace

const char* stopPhaseName(std::int32_t phase) {
  switch (phase) {
    case 0: return "the control thread";
    case 1: return "the render thread";
    case 2: return "the message thread";
    case 3: return "the session's teardown on the message thread";
    default: return "the stop";
  }
}

std::int32_t slowestStopPhase(const StopTimes& times) {
  const double parts[4] = {times.controlThread, times.renderThread, times.messageThread, times.teardown};
  std::int32_t slowest = 0;
  for (std::int32_t i = 1; i < 4; ++i) {
    // Strictly greater, so parts of 0.2, 2.1, 2.1 and 0.0 give index 1.
    if (parts[i] > parts[slowest]) slowest = i;
  }
  return slowest;
}

std::string stopNote(const StopTimes& times) {
  const double parts[4] = {times.controlThread, times.renderThread, times.messageThread, times.teardown};
  const std::int32_t i = slowestStopPhase(times);
  // Part 3 is the teardown itself, work rather than a wait, hence "in".
  return "the stop took " + seconds(times.total) + ": " + seconds(parts[i]) + (i == 3 ? " in " : " waiting for ") +
         stopPhaseName(i);
}

std::string stopWaitText(double sinceStop, double sincePhase, std::int32_t phase) {
  // Starts with a space so that it can be appended to another message.
  return " (a stop has waited " + seconds(sinceStop) + ", " + seconds(sincePhase) + " of it for " +
         stopPhaseName(phase) + ")";
}

const char* playStepKindName(std::int32_t kind) {
  switch (kind) {
    case 0: return "seek";
    case 1: return "loop";
    case 2: return "edit";
    default: return "step";
  }
}

}  // namespace tessaro::audio_engine::engine
