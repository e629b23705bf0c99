#pragma once
// The profile summary: the compact document the profiler returns to the application, condensed
// from the CPU view: machine, CPU totals, kinds by name, critical path, waste, slowest spans, a short
// thread list, memory peaks and the overhead.
#include <nlohmann/json.hpp>
#include <string_view>

namespace tessaro::audio_engine::profile::cpuview {

// The summary of a CPU view with the profiling run's description; {"profile": 1, "run": run} alone
// for an empty view.
nlohmann::json summarize(const nlohmann::json& report, const nlohmann::json& run);

// The sum of numberOr(element, name, 0) over an array; 0 for anything else.
double sumMember(const nlohmann::json& array, std::string_view name);
// The number under that name of an object, else the default.
double numberOr(const nlohmann::json& value, std::string_view name, double fallback);

}  // namespace tessaro::audio_engine::profile::cpuview
