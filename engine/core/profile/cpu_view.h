#pragma once
// The CPU view: one profile of the running engine as a JSON report of where the process's CPU time
// went, per category of thread, per thread, per kind of traced task and per short time bin, with
// the render thread's waits and what ended them, waste, memory and what profiling itself cost. It
// reads the CPU monitor's recording and the trace of the same stretch of time.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/cpu/cpu_recording.h"
#include "engine/core/profile/trace_report.h"

namespace tessaro::audio_engine::profile::cpuview {

struct Machine {
  std::uint32_t logical = 0;
  std::uint32_t performance = 0;
  std::uint32_t efficiency = 0;
  std::string kinds;  // one letter per logical processor: 'P', 'E' or '?'
  double boundaryNanoseconds = 0.0;  // the cost of one thread-CPU and processor reading
};

// This machine: the CPU topology and the measured probe cost.
Machine machineOfThisProcess();

// The report; an empty object when the trace has no spans or the profile lasts no time. Reads its
// inputs only.
nlohmann::json analyze(const core::cpu::Recording& recording, const Trace& trace, const Machine& machine);

// round(x * r) / r with r = round(1 / step): every rounded value of the report.
double roundTo(double x, double step);

}  // namespace tessaro::audio_engine::profile::cpuview
