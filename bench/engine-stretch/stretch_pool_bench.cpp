// One stretch conversation through the pool over 20 s of generated stereo at ratio 1.05 (Rubber
// Band R3, the handler's default option word) against Rubber Band's library driven directly with
// the same option word, block size and ratio, and the rubberband CLI (-3 --realtime) on the same
// audio as a WAV file beside them. Each prints input frames per second of its one thread.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stretch/conversations/conversation_pool.h"
#include "engine/stretch/handlers/rubberband_stretch_handler.h"

namespace stretch = tessaro::audio_engine::stretch;
namespace fixtures = tessaro::audio_engine::codec::testing;
using RubberBand::RubberBandStretcher;

namespace {

// Every case works on the same 20 * 44100 = 882000 frames. Sent in requests of 2 * 44100 = 88200,
// that makes ten requests for the pool.
constexpr int kRate = 44100;
constexpr double kSeconds = 20;
constexpr double kRatio = 1.05;
constexpr int kBlock = 8192;  // the Rubber Band handler's block size
constexpr std::size_t kRequestFrames = 2 * kRate;
const auto kFrames = static_cast<std::size_t>(kSeconds * kRate);

// A fixed seed and unsigned arithmetic that wraps make the samples the same in each run. The upper
// 24 bits of the state map to noise from -1 to just under 1, which a one-pole filter smooths.
struct Audio {
  Audio() : left(kFrames), right(kFrames) {
    std::uint32_t state = 1;
    double smooth = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      state = state * 1664525u + 1013904223u;
      smooth = 0.8 * smooth + 0.2 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
      const double t = static_cast<double>(i) / kRate;
      // The first 20 ms of each half second count as a beat. There the last term adds the smoothed
      // noise once more (0.5 * 2 = 1), so its factor on the left rises from 0.3 to 1.3.
      const double beat = std::fmod(t, 0.5) < 0.02 ? 0.5 : 0.0;
      left[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.3 * smooth + beat * smooth * 2);
      right[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t) - 0.3 * smooth + beat * smooth * 2);
    }
  }
  std::vector<float> left, right;
};

// The first call generates the samples, so it has to come before any clock starts.
const Audio& audio() {
  static const Audio made;
  return made;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The mutex guards done and frames, which the reply callback changes while this function waits.
// Both, and the condition variable, are declared before the pool, so they outlive the callback
// that refers to them.
void BM_PoolConversation(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;
  std::int64_t frames = 0;
  // Rounds up so that a shorter last request would count too: (882000 + 88199) / 88200 gives 10.
  const std::size_t requests = (kFrames + kRequestFrames - 1) / kRequestFrames;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      done = 0;
      frames = 0;
    }
    stretch::ConversationPool pool([&](stretch::Reply&& reply) {
      std::lock_guard lock(mutex);
      frames += reply.frames;
      // Only a reply marked done completes a request, while the frames of each reply are added up.
      if (reply.done) {
        ++done;
        finished.notify_all();
      }
    });
    pool.open(1, false);
    stretch::StretchSetup setup;
    // One entry carries the ratio for the whole stretch. Its 20 * 1.05 + 10 = 31 lies well past
    // the 21 s that the stretched audio lasts.
    setup.beats.push_back({0, 1, 0, kSeconds * kRatio + 10, 0, kRatio, 1.0});
    pool.setup(1, setup);
    // Opening and setup are called before the clock starts, so the time runs from the first
    // request to the last done reply.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t from = 0, sequence = 2; from < kFrames; from += kRequestFrames, ++sequence) {
      const std::size_t count = std::min(kRequestFrames, kFrames - from);
      stretch::AudioRequest request;
      request.sequence = static_cast<std::int32_t>(sequence);
      request.restart = from == 0;
      request.last = from + count == kFrames;
      request.inputFrames = static_cast<std::uint32_t>(count);
      // 882000 * 1.05 = 926100, less 4096, gives 922004 in each request. The last request starts
      // at 793800, so its framesToEnd is 88200 - 4096 = 84104.
      request.outputEnd = static_cast<std::int32_t>(std::lround(kFrames * kRatio)) - 4096;
      request.framesToEnd = request.last ? static_cast<std::int32_t>(kFrames - from - 4096) : 0;
      // The request gets its own copy of the samples because it is moved into the pool. This
      // copying is part of the measured time.
      request.inputLeft.assign(audio().left.begin() + static_cast<std::ptrdiff_t>(from),
                               audio().left.begin() + static_cast<std::ptrdiff_t>(from + count));
      request.inputRight.assign(audio().right.begin() + static_cast<std::ptrdiff_t>(from),
                                audio().right.begin() + static_cast<std::ptrdiff_t>(from + count));
      pool.request(1, std::move(request));
    }
    std::unique_lock lock(mutex);
    // The predicate also covers replies that arrived before the wait began. There is no timeout,
    // so each request must bring exactly one done reply. The lock is declared after the pool and
    // so is released before the pool is destroyed.
    finished.wait(lock, [&] { return done == requests; });
    state.SetIterationTime(seconds(start));
  }
  // The rate divides by the manual time. Plain kFrames is the right total only because the
  // benchmark is fixed at one iteration.
  state.counters["input_frames_per_s"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsRate);
  state.counters["output_frames"] = static_cast<double>(frames);
}
// Manual time is the wall clock, which includes the work done while this thread sleeps in the
// wait; its own CPU time would miss that.
BENCHMARK(BM_PoolConversation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The library as the handler drives it: start pad and start delay, blocks of at most kBlock
// frames or what it asks for, output taken as it comes.
void BM_RubberBandDirect(benchmark::State& state) {
  // Silence serves as both the start pad and the closing block, so the preferred start pad must
  // not exceed kBlock.
  std::vector<float> outLeft(kBlock), outRight(kBlock), silence(kBlock, 0.0f);
  std::int64_t produced = 0;
  for (auto _ : state) {
    // Unlike the pool's clock, this one also covers making and configuring the stretcher.
    const auto start = std::chrono::steady_clock::now();
    const auto options = static_cast<RubberBandStretcher::Options>(
        stretch::kDefaultRubberBandOptions | RubberBandStretcher::OptionProcessRealTime |
        RubberBandStretcher::OptionThreadingNever);
    RubberBandStretcher stretcher(kRate, 2, options, 1.0, 1.0);
    stretcher.setMaxProcessSize(kBlock);
    stretcher.reset();
    stretcher.setTimeRatio(kRatio);
    const float* pad[] = {silence.data(), silence.data()};
    stretcher.process(pad, stretcher.getPreferredStartPad(), false);
    float* out[] = {outLeft.data(), outRight.data()};
    produced = 0;
    const auto drain = [&] {
      // available() is 0 when more input is needed and -1 once the final output has been taken;
      // both end the loop. Each retrieve is capped at the size of the output buffers.
      for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
        produced += static_cast<std::int64_t>(stretcher.retrieve(out, std::min(available, kBlock)));
      }
    };
    for (std::size_t at = 0; at < kFrames;) {
      int required = static_cast<int>(stretcher.getSamplesRequired());
      // A stretcher that asks for nothing still gets a block, so the loop always advances. With
      // 400 frames left, n is at most 400.
      if (required < 1) required = kBlock;
      const std::size_t n = std::min<std::size_t>({kFrames - at, static_cast<std::size_t>(kBlock),
                                                   static_cast<std::size_t>(required)});
      const float* in[] = {audio().left.data() + at, audio().right.data() + at};
      stretcher.process(in, n, false);
      drain();
      at += n;
    }
    // The input blocks are all sent as not final, so this silent block marks the end and lets the
    // last drain collect the tail.
    stretcher.process(pad, kBlock, true);
    drain();
    state.SetIterationTime(seconds(start));
  }
  state.counters["input_frames_per_s"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsRate);
  state.counters["output_frames"] = static_cast<double>(produced);
}
BENCHMARK(BM_RubberBandDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same audio as a 32-bit float WAV file.
std::filesystem::path wavFile(const fixtures::TempFolder& folder) {
  const std::filesystem::path path = folder.file("stretch-input.wav");
  std::ofstream out(path, std::ios::binary);
  // Writes the lowest bytes of the value first, as WAV needs, which relies on a little-endian
  // machine.
  const auto word = [&](std::uint32_t value, int bytes) { out.write(reinterpret_cast<const char*>(&value), bytes); };
  const std::uint32_t data = static_cast<std::uint32_t>(kFrames * 2 * 4);
  out.write("RIFF", 4);
  // The 36 bytes are "WAVE" (4), the format chunk (8 + 16) and the data chunk's header (8). With
  // 882000 * 8 = 7056000 bytes of samples the field holds 7056036.
  word(36 + data, 4);
  out.write("WAVEfmt ", 8);
  word(16, 4);
  word(3, 2);  // IEEE float
  word(2, 2);
  word(kRate, 4);
  word(kRate * 8, 4);
  word(8, 2);
  word(32, 2);
  out.write("data", 4);
  word(data, 4);
  for (std::size_t i = 0; i < kFrames; ++i) {
    out.write(reinterpret_cast<const char*>(&audio().left[i]), 4);
    out.write(reinterpret_cast<const char*>(&audio().right[i]), 4);
  }
  return path;
}

void BM_RubberBandCli(benchmark::State& state) {
  fixtures::TempFolder folder;
  // The input is written before the clock starts, but the program's own start, file reading and
  // writing count in its time.
  const std::filesystem::path input = wavFile(folder);
  const std::filesystem::path output = folder.file("stretch-output.wav");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (fixtures::runProgram("/usr/bin/rubberband",
                             {"-3", "--realtime", "-q", "-t", std::to_string(kRatio), input.string(), output.string()}) != 0) {
      // The return is needed after the error, since the loop must not go on; the rate counter is
      // then left unset.
      state.SkipWithError("rubberband failed");
      return;
    }
    state.SetIterationTime(seconds(start));
  }
  state.counters["input_frames_per_s"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RubberBandCli)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Generates the audio up front, since the pool and direct cases first touch it inside their
  // timed part.
  audio();
  return runWithRatios(argc, argv,
                       {{"BM_PoolConversation", "BM_RubberBandDirect"},
                        {"BM_PoolConversation", "BM_RubberBandCli"}});
}
