/*
 * Supplies short builders for spans, threads, series, recordings and machines, plus two helpers
 * that read a finished report. Builders take seconds and fill the fields a test does not set with
 * neutral values, so a test states just what it depends on. A span names its thread by trace
 * index, while the OS thread id links a trace thread to its series in the recording.
 */
#pragma once
// Hand-built traces and CPU recordings for the CPU view's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/cpu/cpu_recording.h"
#include "engine/core/profile/cpu_view.h"
#include "engine/core/profile/trace_report.h"

namespace cpu_view_test {

namespace profile = tessaro::audio_engine::profile;
namespace cpuview = tessaro::audio_engine::profile::cpuview;
namespace cpu = tessaro::audio_engine::core::cpu;
using json = nlohmann::json;

// Without the optional arguments the span has no CPU readings (NaN) and no core (-1). Passing
// cpuStart alone makes a span that was read only at its start.
inline profile::Span span(std::int32_t thread, const char* name, double start, double end, double cpuStart = NAN,
                          double cpuEnd = NAN, std::int32_t core = -1, std::int32_t coreEnd = -1) {
  profile::Span s;
  s.thread = thread;
  s.name = name;
  s.start = start;
  s.end = end;
  s.cpuStart = cpuStart;
  s.cpuEnd = cpuEnd;
  s.core = core;
  s.coreEnd = coreEnd;
  return s;
}

// Takes the span by value and returns the changed copy, so calls can be wrapped around span().
inline profile::Span withArgs(profile::Span s, json args) {
  s.args = std::move(args);
  return s;
}

inline profile::Span withNotes(profile::Span s, std::vector<std::string> notes) {
  s.notes = std::move(notes);
  return s;
}

// With an osThreadId of 0 the thread is not matched to a series and gets a row of its own.
inline profile::TraceThread thread(std::int32_t index, const char* name, std::uint64_t osThreadId = 0,
                                   const char* osName = "") {
  return profile::TraceThread{index, name, osThreadId, osName};
}

// A recording with samples at the given seconds.
inline cpu::Recording samplesAt(std::vector<double> seconds) {
  cpu::Recording recording;
  recording.monitored = true;
  // times, memory and switches run in parallel, with one entry per sample.
  for (double s : seconds) {
    // Rounded, because a decimal second times 1e9 can land just below the whole nanosecond and
    // would be cut off.
    recording.times.push_back(std::llround(s * 1e9));
    recording.memory.emplace_back();
    recording.switches.push_back(-1);
  }
  return recording;
}

// cpuSeconds are running totals, not amounts per sample, and the first belongs to the sample with
// index firstSample: 2 means the thread is first seen at the third sample.
inline cpu::ThreadSeries series(std::uint64_t id, const char* name, std::uint64_t firstSample,
                                std::vector<double> cpuSeconds, const char* parentCategory = "") {
  cpu::ThreadSeries s;
  s.osThreadId = id;
  s.name = name;
  s.parentCategory = parentCategory;
  s.firstSample = firstSample;
  for (double c : cpuSeconds) s.cpuNanos.push_back(std::llround(c * 1e9));
  return s;
}

inline cpuview::Machine machine(const char* kinds = "PPPPEEEE") {
  // Eight cores, four of each kind, and 50 ns per boundary. The letters in kinds stand in core
  // order.
  return cpuview::Machine{8, 4, 4, kinds, 50.0};
}

// Every number of a document is finite: NaN would be written as null.
inline void expectFinite(const json& value, const std::string& where = "") {
  if (value.is_number_float()) {
    EXPECT_TRUE(std::isfinite(value.get<double>())) << where;
  } else if (value.is_object()) {
    // The path grows on the way down, as in .kinds[0].cpu, so a failure shows where the bad value
    // sits.
    for (const auto& [name, member] : value.items()) expectFinite(member, where + "." + name);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) expectFinite(value[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_FALSE(value.is_null()) << where;
  }
}

// The pointer aims into report, which has to outlive it. The report must have a threads array,
// because [] on a const json may not be used with a missing key.
inline const json* threadRow(const json& report, const std::string& name) {
  for (const json& row : report["threads"]) {
    if (row["name"] == name) return &row;
  }
  return nullptr;
}

}  // namespace cpu_view_test
