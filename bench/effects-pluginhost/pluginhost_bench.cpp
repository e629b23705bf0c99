// Plug-in hosting out of process, each against its peer in the same run:
// - an offline round trip of a 2048-frame stereo block through TsoGain in the real host program
//   (submit, wake, process, collect) against the least two processes can do for it: an eventfd
//   ping-pong with a forked child plus two 16 KiB copies, compared by the median and the 99th
//   percentile of single round trips over all repetitions, since a repetition's mean hides the
//   spread of the wake-ups;
// - the host killed while a lane processes: the time until the lane plays wet again with TsoGain
//   reloaded, against the program's bare start up to its hello; and after the third
//   kill within the crash window, the time until the lane plays dry, bypassed.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "bench/common/ratio_reporter.h"
#include "effects/foundation/logging/logger.h"
#include "effects/pluginhost/client/client_connection.h"
#include "testing/paths/test_folders.h"

namespace {

constexpr int kFrames = 2048;
constexpr std::size_t kBlockBytes = std::size_t(kFrames) * 2 * sizeof(float);  // 16 KiB

using Clock = std::chrono::steady_clock;

tessaro::PluginHost::Config benchConfig() {
  tessaro::PluginHost::Config config;
  config.hostPath = (test_folders::out() / "Tessaro Plugin Host").string();
  config.pingIntervalMs = 50;
  config.idleExitMs = 0;
  config.maxLanes = 1;
  return config;
}

juce::PluginDescription describeGain() {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, ((test_folders::tests() / "vst3") / "TsoGain.vst3").string());
  return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// Single round trips in microseconds over every repetition, by benchmark.
std::vector<double> roundTrips;
std::vector<double> peerRoundTrips;

double percentile(std::vector<double> microseconds, double fraction) {
  if (microseconds.empty()) return 0.0;
  std::sort(microseconds.begin(), microseconds.end());
  return microseconds[std::min(microseconds.size() - 1, std::size_t(double(microseconds.size()) * fraction))];
}

// The p50 and p99 of this repetition's iterations as counters beside the table's mean; the times
// are kept for the ratios over all repetitions.
void reportPercentiles(benchmark::State& state, const std::vector<double>& microseconds, std::vector<double>& kept) {
  if (microseconds.empty()) return;
  state.counters["p50_us"] = percentile(microseconds, 0.5);
  state.counters["p99_us"] = percentile(microseconds, 0.99);
  kept.insert(kept.end(), microseconds.begin(), microseconds.end());
}

struct Lane {
  std::shared_ptr<tessaro::PluginHost> host;
  std::unique_ptr<ClientConnection> connection;
  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> block{2, kFrames};

  bool open(tessaro::PluginHost::Config config = benchConfig()) {
    host = std::make_shared<tessaro::PluginHost>(config);
    juce::String error;
    if (!host->start(error)) return false;
    connection = std::make_unique<ClientConnection>(host, "1");
    const LoadPluginResult loaded = connection->loadPlugin(describeGain(), juce::Uuid());
    if (!loaded.succeeded() || !connection->enablePluginProcessing(*loaded.pluginId, true).succeeded()) return false;
    connection->setParameter(*loaded.pluginId, "gain", 0.25f);
    return true;
  }
  // One block of ones; the last output sample.
  float process(bool offline) {
    refill();
    return processFilled(offline);
  }
  void refill() {
    for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(block.getWritePointer(c), 1.0f, kFrames);
  }
  // The block as it is: what is timed of a round trip.
  float processFilled(bool offline) {
    connection->setOfflineRender(offline);
    delay.push(AudioPlayhead());
    connection->process(block, delay);
    return block.getSample(0, kFrames - 1);
  }
  void close() {
    connection.reset();
    host.reset();
  }
};

void offlineRoundTripThroughTheHost(benchmark::State& state) {
  Lane lane;
  if (!lane.open()) {
    state.SkipWithError("the plug-in host did not start");
    return;
  }
  for (int i = 0; i < 8; ++i) lane.process(true);
  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    lane.refill();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(lane.processFilled(true));
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportPercentiles(state, times, roundTrips);
  lane.close();
}
BENCHMARK(offlineRoundTripThroughTheHost)->Unit(benchmark::kMicrosecond);

void eventfdPingPongWithTwoCopies(benchmark::State& state) {
  const int ping = ::eventfd(0, EFD_CLOEXEC);
  const int pong = ::eventfd(0, EFD_CLOEXEC);
  void* shared = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  std::vector<float> block(std::size_t(kFrames) * 2, 1.0f);
  const pid_t child = ::fork();
  if (child == 0) {
    std::uint64_t value = 0;
    while (::read(ping, &value, sizeof value) == sizeof value) {
      if (value > 1) ::_exit(0);
      value = 1;
      if (::write(pong, &value, sizeof value) != sizeof value) ::_exit(1);
    }
    ::_exit(0);
  }
  std::vector<double> times;
  times.reserve(1 << 16);
  std::uint64_t one = 1, received = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::memcpy(shared, block.data(), kBlockBytes);
    if (::write(ping, &one, sizeof one) != sizeof one || ::read(pong, &received, sizeof received) != sizeof received) {
      state.SkipWithError("the ping-pong broke");
      break;
    }
    std::memcpy(block.data(), shared, kBlockBytes);
    benchmark::ClobberMemory();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportPercentiles(state, times, peerRoundTrips);
  std::uint64_t stop = 2;
  if (::write(ping, &stop, sizeof stop) != sizeof stop) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::munmap(shared, kBlockBytes);
  ::close(ping);
  ::close(pong);
}
BENCHMARK(eventfdPingPongWithTwoCopies)->Unit(benchmark::kMicrosecond);

// Kills the host and processes live blocks until the output is wet again; the time from the kill.
void wetAgainAfterAKill(benchmark::State& state) {
  Lane lane;
  tessaro::PluginHost::Config config = benchConfig();
  config.maxCrashes = 1000;  // every kill of every repetition is recovered
  if (!lane.open(config)) {
    state.SkipWithError("the plug-in host did not start");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) lane.process(false);
    const std::int32_t pid = lane.host->getPid();
    const auto start = Clock::now();
    ::kill(pid, SIGKILL);
    // Dry first (the failure is noticed), then wet from the new host.
    while (lane.host->getPid() == pid || lane.connection->getLaneState() != ClientConnection::Ready ||
           std::abs(lane.process(false) - 0.25f) > 1e-4f) {
      if (Clock::now() - start > std::chrono::seconds(20)) {
        state.SkipWithError("the lane did not come back");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  lane.close();
}
BENCHMARK(wetAgainAfterAKill)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void bareStartUpToHello(benchmark::State& state) {
  for (auto _ : state) {
    tessaro::PluginHost host(benchConfig());
    juce::String error;
    const auto start = Clock::now();
    if (!host.start(error)) {
      state.SkipWithError("the plug-in host did not start");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(bareStartUpToHello)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Polls the condition for at most the time given; false when it never held.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Three kills in the window: the time from the third kill until the lane plays dry, bypassed. Each
// kill goes to a new host: the state says running again before the restart has replaced the
// killed process, so its id is what tells the new host.
void dryAfterTheThirdKill(benchmark::State& state) {
  for (auto _ : state) {
    Lane lane;
    if (!lane.open()) {
      state.SkipWithError("the plug-in host did not start");
      return;
    }
    std::int32_t killed = 0;
    for (int kill = 1; kill <= 3; ++kill) {
      const bool ready = waitFor([&] {
        const std::int32_t pid = lane.host->getPid();
        return pid != 0 && pid != killed && lane.host->getState() == tessaro::PluginHost::Running &&
               lane.host->isRunning() && lane.connection->getLaneState() == ClientConnection::Ready;
      });
      if (!ready) {
        state.SkipWithError("the host did not come back after a kill");
        return;
      }
      for (int i = 0; i < 4; ++i) lane.process(false);
      killed = lane.host->getPid();
      const auto start = Clock::now();
      ::kill(killed, SIGKILL);
      if (kill < 3) continue;
      if (!waitFor([&] {
            return lane.host->getState() == tessaro::PluginHost::BypassedState && std::abs(lane.process(false) - 1.0f) <= 1e-4f;
          })) {
        state.SkipWithError("the lane was not bypassed after the third kill");
        return;
      }
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    lane.close();
  }
}
BENCHMARK(dryAfterTheThirdKill)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  juce::ScopedJuceInitialiser_GUI juce;
  // The recoveries' log lines would bury the table.
  tessaro::Logger::Initialize("", tessaro::LogLevel::Error, 0, false, false, false);
  const int status = runWithRatios(argc, argv, {{"wetAgainAfterAKill", "bareStartUpToHello"}});
  if (!roundTrips.empty() && !peerRoundTrips.empty()) {
    const double p50 = percentile(roundTrips, 0.5), p99 = percentile(roundTrips, 0.99);
    const double peer50 = percentile(peerRoundTrips, 0.5), peer99 = percentile(peerRoundTrips, 0.99);
    std::printf("round trip through the host: p50 %.1f us, p99 %.1f us of %zu; eventfd ping-pong with two copies: "
                "p50 %.1f us, p99 %.1f us of %zu\n",
                p50, p99, roundTrips.size(), peer50, peer99, peerRoundTrips.size());
    printRatio("offlineRoundTripThroughTheHost / eventfdPingPongWithTwoCopies", p50 / peer50, "p99 / p99",
               p99 / peer99);
  } else {
    printUnmeasuredRatio("offlineRoundTripThroughTheHost / eventfdPingPongWithTwoCopies", "no round trip was timed");
  }
  return status;
}
