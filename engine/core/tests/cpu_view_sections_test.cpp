/*
 * Feeds hand-built recordings and traces to the CPU view and checks two parts of its output: the
 * waste section of the report and the memory section. Waste is what an engine thread burns beyond
 * its task spans, so a test gives the sampled total in the recording and the task readings in the
 * trace, joined by OS thread id, and compares the difference. The spin tests need no samples and
 * pass an empty recording. The memory test calls its function directly, with samples and an
 * origin.
 */
#include <gtest/gtest.h>

#include "engine/core/memory/memory_account.h"
#include "engine/core/profile/cpu_view.h"
#include "engine/core/profile/cpu_view_model.h"
#include "engine/core/tests/cpu_view_values.h"

namespace {

using namespace cpu_view_test;
namespace memory = tessaro::audio_engine::core::memory;

TEST(CpuViewWaste, EngineThreadsWasteWhatTheyBurnOutsideTheirTasks) {
  // Two samples one second apart make the profile 1 s long, which is why seconds and cores come
  // out equal below.
  cpu::Recording recording = samplesAt({0.0, 1.0});
  recording.threads.push_back(series(1, "tso.pool.1", 0, {0.0, 0.6}));   // 0.2 s in tasks
  recording.threads.push_back(series(2, "tso.decode.1", 0, {0.0, 0.3}));  // untraced engine thread
  recording.threads.push_back(series(3, "", 0, {0.0, 0.5}, "decode"));    // FFmpeg's, a library's
  recording.threads.push_back(series(4, "tso.cpu", 0, {0.0, 0.05}));
  recording.threads.push_back(series(5, "juce-timer", 0, {0.0, 0.25}));
  // Thread 4 is the monitor itself. Its 0.05 s appear in neither the waste nor the libraries, yet
  // they count in the total that the share divides by.
  recording.monitorThreadId = 4;
  profile::Trace trace;
  trace.threads.push_back(thread(1, "pool worker", 1, "tso.pool.1"));
  trace.threads.push_back(thread(2, "plug-in", 6, ""));  // traced, not an engine thread
  trace.spans.push_back(span(1, "job", 0.1, 0.3, 0.0, 0.2));
  trace.spans.push_back(span(2, "scan", 0.1, 0.9, 0.0, 0.4));
  // Park and wake both read 0.3, so nothing was burned in between, and 0.75 - 0.5 gives the 0.25 s
  // reported as parked.
  trace.marks.push_back(profile::Mark{1, "park", 0.5, 0.3, 0});
  trace.marks.push_back(profile::Mark{1, "wake", 0.75, 0.3, 0});
  const json report = cpuview::analyze(recording, trace, machine());
  const json& waste = report["waste"];
  // The pool thread wastes 0.6 - 0.2 = 0.4 and the untraced decode thread its full 0.3, together
  // 0.7.
  EXPECT_DOUBLE_EQ(waste["seconds"].get<double>(), 0.7);
  EXPECT_DOUBLE_EQ(waste["cores"].get<double>(), 0.7);
  EXPECT_EQ(waste["categories"], json({{"decode", 0.3}, {"pool", 0.4}}));
  EXPECT_DOUBLE_EQ(waste["libraries"].get<double>(), 0.75);  // FFmpeg and juce-timer
  ASSERT_EQ(waste["threads"].size(), 2u);
  EXPECT_EQ(waste["threads"][0], json({{"name", "tso.pool.1"},
                                       {"category", "pool"},
                                       {"seconds", 0.4},
                                       {"share", cpuview::roundTo(0.4 / 0.6, 0.001)},
                                       {"cores", 0.4},
                                       {"parked", 0.25}}));
  EXPECT_EQ(waste["threads"][1]["name"], "tso.decode.1");
  // The last 0.4 belongs to the plug-in thread and is known from its span alone, since the
  // recording has no thread 6. The share is 0.7 / 2.1 = 0.3333.
  const double total = 0.6 + 0.3 + 0.5 + 0.05 + 0.25 + 0.4;
  EXPECT_DOUBLE_EQ(waste["share"].get<double>(), cpuview::roundTo(0.7 / total, 0.0001));
}

// A pool thread whose tasks, one per kind, are each followed by a park after the given spin.
json afterKindsOf(const std::vector<double>& spins) {
  // One name for each spin, so at most ten spins may be passed.
  static const char* names[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};
  profile::Trace trace;
  trace.threads.push_back(thread(1, "pool worker", 1, "tso.pool.1"));
  double cpu = 0.0;
  for (std::size_t i = 0; i < spins.size(); ++i) {
    // Tasks start 10 s apart and last 1 s, so a spin has to stay under 9 s for its park to come
    // before the next task.
    const double start = static_cast<double>(i) * 10.0;
    trace.spans.push_back(span(1, names[i], start, start + 1.0, cpu, cpu + 1.0));
    // The running total covers the task and its spin. The park and the next task's start read the
    // same value, so nothing is burned between them. For spins of 2.0 and 1.9 the parks read 3.0
    // and 5.9.
    cpu += 1.0 + spins[i];
    trace.marks.push_back(profile::Mark{1, "park", start + 1.0 + spins[i], cpu, 0});
  }
  return cpuview::analyze(cpu::Recording{}, trace, machine())["waste"]["afterKinds"];
}

TEST(CpuViewWaste, OnlyTheTopEightKindsOfSpinAfterAreListed) {
  const json top = afterKindsOf({2.0, 1.9, 1.8, 1.7, 1.6, 1.5, 1.4, 1.3, 1.0});
  ASSERT_EQ(top.size(), 8u);  // the ninth, k8, is not looked at
  EXPECT_EQ(top[0], json({{"kind", "k0"}, {"seconds", 2.0}}));
  EXPECT_EQ(top[7], json({{"kind", "k7"}, {"seconds", 1.3}}));
  const json small = afterKindsOf({0.5, 0.00005});
  EXPECT_EQ(small, json::array({{{"kind", "k0"}, {"seconds", 0.5}}}));  // k1 is too small
}

TEST(CpuViewWaste, NothingIsWastedInsideTasks) {
  profile::Trace inside;
  inside.threads.push_back(thread(1, "pool worker", 1, "tso.pool.1"));
  inside.spans.push_back(span(1, "job", 0.0, 1.0, 0.0, 0.5));
  // The one span covers the whole profile and all its CPU. The entries must still be there as
  // zeros or empty containers, not missing or null.
  const json calm = cpuview::analyze(cpu::Recording{}, inside, machine())["waste"];
  EXPECT_EQ(calm["seconds"], 0.0);
  EXPECT_EQ(calm["share"], 0.0);
  EXPECT_EQ(calm["categories"], json::object());
  EXPECT_EQ(calm["threads"], json::array());
  EXPECT_EQ(calm["afterKinds"], json::array());
  EXPECT_EQ(calm["libraries"], 0.0);
}

TEST(CpuViewMemory, SamplesBecomeMegabytesPerCategory) {
  cpu::Recording recording = samplesAt({1.0, 1.5});
  // The enum value doubles as the index into a sample's categoryPeak array.
  const auto stems = static_cast<std::size_t>(memory::Category::stems);
  const auto liveCache = static_cast<std::size_t>(memory::Category::liveCache);
  recording.memory[0].categoryPeak[stems] = 1'234'567;
  recording.memory[1].categoryPeak[stems] = 1'250'000;
  recording.memory[1].categoryPeak[liveCache] = 3'000'000;
  recording.memory[0].footprint = 50'000'000;
  recording.memory[1].footprint = 40'000'000;
  // Just under 0.15 MB, so it rounds down to 0.1.
  recording.memory[1].mapped = 149'999;
  recording.memory[0].untracked = -2'000'000;
  // The second argument is taken off the sample times: 1.0 and 1.5 become 0.5 and 1.0.
  const json section = cpuview::memory(recording, 0.5);
  EXPECT_EQ(section["times"], json({0.5, 1.0}));
  EXPECT_EQ(section["footprint"], json({50.0, 40.0}));
  EXPECT_EQ(section["mapped"], json({0.0, 0.1}));
  EXPECT_EQ(section["untracked"], json({-2.0, 0.0}));
  EXPECT_EQ(section["peakFootprint"], 50.0);
  // The second sample holds 1.25 + 3.0 = 4.25 MB, shown as 4.3; the first holds only 1.23.
  EXPECT_EQ(section["peakHeap"], 4.3);
  // Just the two categories that held bytes in a sample get a row.
  ASSERT_EQ(section["categories"].size(), 2u);
  EXPECT_EQ(section["categories"][0],
            json({{"name", "stems"}, {"peak", 1.3}, {"estimated", memory::isEstimated(memory::Category::stems)}, {"mb", {1.2, 1.3}}}));
  EXPECT_EQ(section["categories"][1]["name"], memory::categoryName(memory::Category::liveCache));

  cpu::Recording uneven = samplesAt({1.0, 1.5});
  // With two times but one memory entry, values can't be paired with times, so the section comes
  // out empty.
  uneven.memory.pop_back();
  EXPECT_EQ(cpuview::memory(uneven, 0.0), json::object());
  EXPECT_EQ(cpuview::memory(cpu::Recording{}, 0.0), json::object());
  EXPECT_EQ(cpuview::megabytes(1'234'567), 1.2);
  // Exactly half a step, so this pins rounding away from zero; rounding half to even would give
  // 1.2.
  EXPECT_EQ(cpuview::megabytes(1'250'000), 1.3);
}

}  // namespace
