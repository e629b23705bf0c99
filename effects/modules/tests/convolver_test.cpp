/*
 * Runs the convolver on whole blocks and checks its output, idling, tail length and the handover
 * of responses from its worker thread. Settings and an asset given before prepare are in use from
 * the first block, while a length changed later is built by the worker and taken over during
 * processing. Tests that wait for the worker poll a limited number of times, so a stuck worker
 * makes them fail instead of hang. Expected output comes from calling generateIr with the same
 * arguments, which gives the same samples.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "effects/modules/convolver/convolver.h"
#include "effects/modules/convolver/convolver_impl.h"
#include "effects/modules/convolver/ir_synthesis.h"
#include "test_signals.h"
#include "testing/realtime/realtime_checker.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

// The asset has to be set before prepare, which picks the response. A null asset leaves the module
// without one, and a refused asset is recorded as a failure but does not stop the helper.
std::unique_ptr<Convolver> makeConvolver(std::initializer_list<Setting> settings, const AssetData* asset = nullptr) {
  auto convolver = std::make_unique<Convolver>();
  for (const Setting& s : settings) testing::set(*convolver, s.id, s.value);
  if (asset != nullptr) {
    EXPECT_TRUE(convolver->setAsset(*asset));
  }
  convolver->prepare(kRate, 512);
  return convolver;
}

std::vector<float> decayingBurst(int n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[std::size_t(i)] = uniform(generator) * float(std::exp(-double(i) / 2400.0));
  return x;
}

// Processes silence in small blocks until the worker's response is in use, or two seconds pass.
bool waitForIr(Convolver& convolver, int code) {
  Channel silence = testing::constant(64, 0.0f);
  // A finished response is taken over only while a block is processed, so the loop has to keep
  // running blocks; sleeping alone would not change the active code. If the code is already
  // active, nothing is processed.
  for (int i = 0; i < 400 && convolver.activeIrCode() != code; ++i) {
    testing::runMono(convolver, silence, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return convolver.activeIrCode() == code;
}

TEST(ConvolverTest, AtMixZeroItIsIdleAndPassesTheBlockBitForBit) {
  auto convolver = makeConvolver({});
  EXPECT_TRUE(convolver->idle());
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2)};
  // The run works in place, so the input is copied first. The comparison is exact, which rules out
  // even a multiplication that rounds.
  const std::vector<Channel> input = channels;
  testing::run(*convolver, channels);
  EXPECT_EQ(channels, input);
  EXPECT_TRUE(convolver->idle());
}

TEST(ConvolverTest, AtFullMixAnImpulseGivesTheResponseWithoutLatency) {
  auto convolver = makeConvolver({{"mix", 1.0f}, {"source", 2.0f}});
  const convolver::GeneratedIr ir = convolver::generateIr(2, 1.0, kRate);
  // The loops below index by this length, so a mismatch has to end the test here.
  ASSERT_EQ(convolver->activeIrLength(), int(ir.left.size()));
  const int n = int(ir.left.size()) + 256;
  std::vector<Channel> channels{testing::impulse(n), testing::impulse(n)};
  // Blocks of 1000 are larger than the 512 given to prepare, so this also covers oversized blocks.
  testing::run(*convolver, channels, 1000);
  float largest = 0.0f;
  for (float v : ir.left) largest = std::max(largest, std::fabs(v));
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& expected = c == 0 ? ir.left : ir.right;
    // The first 64 samples must match to float rounding, so a delay of even one sample would show.
    // Later samples may differ by 1e-4 of the response's peak.
    for (int i = 0; i < 64; ++i) ASSERT_FLOAT_EQ(channels[std::size_t(c)][std::size_t(i)], expected[std::size_t(i)]) << i;
    for (std::size_t i = 64; i < expected.size(); ++i)
      ASSERT_NEAR(channels[std::size_t(c)][i], expected[i], 1e-4f * largest) << c << " " << i;
    // The 256 extra samples lie past the end of the response, where nothing may keep ringing.
    EXPECT_LT(testing::peak(channels[std::size_t(c)], int(expected.size()), n), 1e-4f * largest);
  }
}

TEST(ConvolverTest, OneSampleBlocksMatchOneLargeBlock) {
  auto whole = makeConvolver({{"mix", 0.6f}, {"source", 2.0f}, {"regen", 0.5f}, {"tone", 0.4f}});
  auto single = makeConvolver({{"mix", 0.6f}, {"source", 2.0f}, {"regen", 0.5f}, {"tone", 0.4f}});
  const Channel in = testing::noise(3000, 0.5f, 3);
  const Channel a = testing::runMono(*whole, in, 1000);
  const Channel b = testing::runMono(*single, in, 1);
  // With regen and tone on, the module carries feedback and filter state from block to block, so
  // this shows that the state does not depend on where the blocks are split.
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
}

TEST(ConvolverTest, SilenceKeepsItIdleAndTheFirstSoundIsProcessedFromItsSample) {
  auto convolver = makeConvolver({{"mix", 1.0f}, {"source", 2.0f}});
  EXPECT_FALSE(convolver->idle());  // mix above 0
  // One second of silence outlasts the 28800-sample response, so nothing is left to ring and the
  // module may idle even with mix at 1.
  testing::runMono(*convolver, testing::constant(48000, 0.0f));
  EXPECT_TRUE(convolver->idle());
  Channel in = testing::constant(1000, 0.0f);
  // The impulse falls inside a block that starts while the module is idle, so waking must process
  // the whole block and keep the offset of 700.
  in[700] = 1.0f;
  const Channel out = testing::runMono(*convolver, in, 1000);
  const convolver::GeneratedIr ir = convolver::generateIr(2, 1.0, kRate);
  EXPECT_EQ(testing::peak(out, 0, 700), 0.0f);
  for (int i = 700; i < 764; ++i) EXPECT_FLOAT_EQ(out[std::size_t(i)], ir.left[std::size_t(i - 700)]);
}

TEST(ConvolverTest, TheWorkerHandsOverANewResponseWhenTheLengthChanges) {
  auto convolver = makeConvolver({{"mix", 1.0f}, {"source", 2.0f}});
  const int longer = convolver::irCode(2, 0.5f);
  testing::set(*convolver, "length", 0.7f);
  // This block lets the module see the length of 0.7 before 0.5 replaces it. The wait then demands
  // that the later request is the one that ends up active.
  testing::runMono(*convolver, testing::noise(64), 64);
  testing::set(*convolver, "length", 0.5f);
  ASSERT_TRUE(waitForIr(*convolver, longer));
  EXPECT_EQ(convolver->activeIrLength(), 14400);
  // Switching to a bed keeps the loaded response.
  testing::set(*convolver, "source", 3.0f);
  testing::runMono(*convolver, testing::noise(4800), 512);
  EXPECT_EQ(convolver->activeIrCode(), longer);
  EXPECT_EQ(convolver->variantClass(), 1);
}

TEST(ConvolverTest, TakingTheWorkersResponseAllocatesNothingAndTakesNoLock) {
  auto convolver = makeConvolver({{"mix", 1.0f}, {"source", 2.0f}});
  testing::set(*convolver, "length", 0.5f);
  // One block passes the new length on. After it the test only sleeps, because another block would
  // take the response before the checker is running.
  testing::runMono(*convolver, testing::noise(64), 64);
  for (int i = 0; i < 400 && !convolver->responseWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(convolver->responseWaiting());
  // The first block takes the response; the later ones run while JUCE's loader swaps its engine.
  std::vector<Channel> channels{testing::noise(512, 0.5f, 6), testing::noise(512, 0.5f, 7)};
  float* pointers[2] = {channels[0].data(), channels[1].data()};
  testing::RealtimeUsage total;
  for (int block = 0; block < 40; ++block) {
    testing::RealtimeUsage usage;
    {
      // Each block gets its own checker, so the sleep and the summing between blocks are not
      // counted.
      testing::RealtimeChecker checker;
      convolver->process(pointers, 2, 512, nullptr);
      usage = checker.stop();
    }
    total.allocations += usage.allocations;
    total.releases += usage.releases;
    total.lockWaits += usage.lockWaits;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(total, testing::RealtimeUsage{});
  // Zero usage would prove nothing if the response had never been taken, so the active code is
  // checked as well.
  EXPECT_EQ(convolver->activeIrCode(), convolver::irCode(2, 0.5f));
}

TEST(ConvolverTest, TheWorkerThreadCarriesItsName) {
  auto convolver = makeConvolver({});
  // The worker names itself as it starts, just after prepare returns.
  const auto named = [] {
    // On Linux this directory has one entry per thread of the process, and each entry's comm file
    // holds that thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "TSO Convolver I") return true;  // the kernel keeps 15 bytes
    }
    return false;
  };
  bool found = named();
  for (int i = 0; i < 400 && !found; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    found = named();
  }
  EXPECT_TRUE(found);
}

TEST(ConvolverTest, AFileSourceUsesTheAssetAndFallsBackToTheRoomWithout) {
  AssetData asset{"burst", kRate, {decayingBurst(6000, 4)}, 0.0};
  auto withAsset = makeConvolver({{"source", 5.0f}, {"mix", 1.0f}}, &asset);
  EXPECT_EQ(withAsset->activeIrLength(), 6000);
  auto without = makeConvolver({{"source", 5.0f}});
  EXPECT_EQ(without->activeIrLength(), 144000);
  // With the tempo fit the file lasts the "follow" beats: 1 beat at the asset's 100 bpm.
  asset.tempo = 100.0;
  auto fitted = makeConvolver({{"source", 5.0f}, {"tempo_fit", 1.0f}}, &asset);
  // One beat at 100 bpm is 60 / 100 = 0.6 s, so the 6000 samples are stretched to 0.6 x 48000 =
  // 28800.
  EXPECT_EQ(fitted->activeIrLength(), 28800);
}

TEST(ConvolverTest, SetAssetRefusesUnusableRecordsAndKeepsThePrevious) {
  Convolver convolver;
  const AssetData good{"good", kRate, {{0.5f, 0.25f}}, 0.0};
  EXPECT_TRUE(convolver.setAsset(good));
  // Each record breaks one rule: no channels, a channel without samples, a zero rate, a rate that
  // is not a number, and channels of unequal length. NaN needs its own case because every ordered
  // comparison with it is false, so a plain test for rate <= 0 lets it through.
  const AssetData bad[] = {
      {"none", kRate, {}, 0.0},
      {"empty", kRate, {{}}, 0.0},
      {"zero rate", 0.0, {{1.0f}}, 0.0},
      {"nan rate", std::numeric_limits<double>::quiet_NaN(), {{1.0f}}, 0.0},
      {"unequal", kRate, {{1.0f, 2.0f}, {1.0f}}, 0.0},
  };
  for (const AssetData& asset : bad) EXPECT_FALSE(convolver.setAsset(asset)) << asset.name;
  testing::set(convolver, "source", 5.0f);
  convolver.prepare(kRate, 512);
  EXPECT_EQ(convolver.activeIrLength(), 256);  // the good asset (2 samples) made at least 256
}

TEST(ConvolverTest, TailCountsTheResponseTheRegenAndTheFollowTime) {
  auto convolver = makeConvolver({{"regen", 0.5f}});
  // A regen of 0.5 loses 6.02 dB per pass, so a fall of 90 dB takes 14.95 passes, plus one for the
  // first. Each pass lasts the 3 s response and 128 samples, which gives about 47.9 s with the
  // final 0.05 s.
  EXPECT_NEAR(convolver->tailSeconds(), (90.0 / (-20.0 * std::log10(0.5)) + 1.0) * (128.0 / kRate + 3.0) + 0.05, 1e-6);
  testing::set(*convolver, "source", 4.0f);
  EXPECT_DOUBLE_EQ(convolver->tailSeconds(), 1.05);
  Convolver fresh;
  testing::set(fresh, "length", 0.5f);
  EXPECT_NEAR(fresh.tailSeconds(), 128.0 / 48000.0 + 2.5 + 0.05, 1e-9);
}

TEST(ConvolverTest, ABedFollowsTheInputLevel) {
  for (float source : {3.0f, 4.0f}) {
    auto convolver = makeConvolver({{"source", source}, {"mix", 1.0f}, {"follow", 0.0625f}});
    Channel in = testing::noise(24000, 0.5f, 5);
    // The second half is silent, so a bed that ignored the input level would still sound there.
    // The windows leave out the first 6000 samples and the 8000 after the stop, while the level
    // settles.
    for (int i = 12000; i < 24000; ++i) in[std::size_t(i)] = 0.0f;
    std::vector<Channel> channels{in, in};
    testing::run(*convolver, channels);
    EXPECT_GT(testing::rms(channels[0], 6000, 12000), 0.05) << source;
    EXPECT_LT(testing::rms(channels[0], 20000, 24000), 1e-4) << source;
  }
}

TEST(ConvolverTest, DestroyingItWhileTheWorkerBuildsIsSafe) {
  for (int round = 0; round < 3; ++round) {
    auto convolver = makeConvolver({{"source", 0.0f}, {"mix", 1.0f}});
    testing::set(*convolver, "length", 1.5f);
    testing::runMono(*convolver, testing::noise(64), 64);
    // Sleeping 0, 5 and 10 ms lets the destructor, which runs at the end of each round, meet the
    // worker at different stages of its build. There is no expectation: a crash or a hang is the
    // failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
  }
}

}  // namespace
}  // namespace tso
