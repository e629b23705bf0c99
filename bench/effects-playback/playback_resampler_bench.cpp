// The playback resampler, 44100 Hz stereo to a 48000 Hz device in 512-frame blocks, against JUCE's
// Lagrange interpolator alone on the same audio in the same run (the resampler adds the queue, the
// filter and the scrubbing of the device block); FFmpeg's swr_convert of the same audio is printed
// beside them for reference. Each iteration produces the same output frames; the counter is
// nanoseconds per output frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "bench/common/ratio_reporter.h"
#include "effects/playback/playback_resampler.h"

namespace {

// Three benchmarks convert one shared source signal block by block, starting again from its first
// frame in every iteration. Each keeps its own read position, because the converters take input
// differently: the playback resampler pulls chunks through a callback, the interpolator reports
// how much it used, and swr_convert is handed a fixed amount. All three set the same per-frame
// counter after their loop. main registers them with a median and a worst value, from which the
// ratios are made.
constexpr double kSourceRate = 44100.0;
constexpr double kDeviceRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 94;  // about one second of device audio
constexpr int kOutputFrames = kBlock * kBlocks;
// 94 blocks of 512 are 48128 output frames, which need about 44217 source frames. The 4096 spare
// ones bring the total to 48313 and leave room for reading in whole chunks and rounded-up blocks.
constexpr int kSourceFrames = int(kOutputFrames * kSourceRate / kDeviceRate) + 4096;

// Music-like input: a few sines with a little noise, around -12 dBFS.
const juce::AudioBuffer<float>& source() {
  // Built once, on the first call, which each benchmark makes before its timed loop. The fixed
  // seed gives the same noise in every run of a build.
  static const juce::AudioBuffer<float> audio = [] {
    juce::AudioBuffer<float> buffer(2, kSourceFrames);
    std::mt19937 generator(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int channel = 0; channel < 2; ++channel)
      for (int i = 0; i < kSourceFrames; ++i) {
        const double t = double(i) / kSourceRate;
        // The three amplitudes add up to 0.25, which is about -12 dBFS. The channel number shifts
        // the phase of the middle sine, so left and right differ.
        buffer.setSample(channel, i,
                         float(0.12 * std::sin(2 * juce::MathConstants<double>::pi * 110.0 * t) + 0.08 * std::sin(2 * juce::MathConstants<double>::pi * 1760.0 * t + channel) +
                               0.05 * std::sin(2 * juce::MathConstants<double>::pi * 7040.0 * t)) +
                             noise(generator));
      }
    return buffer;
  }();
  return audio;
}

// The counter multiplies the frames by the iterations, divides by the measured time and inverts
// the result. An iteration of 481,280 ns gives 10 ns per frame, stored as 1e-8 seconds.
void setOutputFrames(benchmark::State& state) {
  state.counters["ns_per_frame"] =
      benchmark::Counter(double(kOutputFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void playbackResampler(benchmark::State& state) {
  const juce::AudioBuffer<float>& audio = source();
  PlaybackResampler resampler;
  PlaybackResampler::InvalidValueReports reports;
  int pushed = 0;
  // Allocated once and reused by the callback, so that the timed loop does not pay for a new chunk
  // each time.
  juce::AudioBuffer<float> chunk(2, 2048);
  resampler.onDataNeeded = [&] {
    // A chunk goes in only if it is whole in the source and fits the queue with one place left
    // free. The source holds 23 chunks, 47104 frames, which covers the 44217 or so that an
    // iteration uses.
    while (pushed + 2048 <= kSourceFrames && resampler.getNumFramesReady() + 2048 <= PlaybackResampler::kQueueSize - 1) {
      for (int channel = 0; channel < 2; ++channel) chunk.copyFrom(channel, 0, audio, channel, pushed, 2048);
      resampler.pushAudio(chunk);
      pushed += 2048;
    }
  };
  juce::AudioBuffer<float> device(2, kBlock);
  for (auto _ : state) {
    // Rewinds the source before prepare, so that each iteration is fed the same audio from the
    // start.
    pushed = 0;
    resampler.prepare(kDeviceRate, kBlock);
    for (int block = 0; block < kBlocks; ++block) {
      device.clear();
      resampler.readAudio(device);
      resampler.requestDataIfNeeded();
      PlaybackResampler::removeInvalidAudioValues(device, reports);
    }
    benchmark::DoNotOptimize(device.getReadPointer(0));
  }
  // A run with missed buffers did not convert the whole signal, so its time is not comparable and
  // the row becomes an error.
  if (resampler.getMissedBufferCount() != 0) state.SkipWithError("the queue ran dry");
  setOutputFrames(state);
}

void lagrangeInterpolator(benchmark::State& state) {
  const juce::AudioBuffer<float>& audio = source();
  juce::LagrangeInterpolator interpolators[2];
  juce::AudioBuffer<float> device(2, kBlock);
  // Source frames per output frame: 0.91875, or about 470.4 for a block of 512.
  const double speed = kSourceRate / kDeviceRate;
  for (auto _ : state) {
    int position = 0;
    for (auto& interpolator : interpolators) interpolator.reset();
    for (int block = 0; block < kBlocks; ++block) {
      int used = 0;
      // Both channels start from a reset and run at the same speed, so they use the same number of
      // source frames and the last count serves for both.
      for (int channel = 0; channel < 2; ++channel)
        used = interpolators[channel].process(speed, audio.getReadPointer(channel, position), device.getWritePointer(channel),
                                              kBlock);
      position += used;
    }
    benchmark::DoNotOptimize(device.getReadPointer(0));
  }
  setOutputFrames(state);
}

void swrConvert(benchmark::State& state) {
  const juce::AudioBuffer<float>& audio = source();
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* context = nullptr;
  // The output layout, format and rate come before those of the input. FLTP is planar float, one
  // array per channel, which matches how JUCE stores its buffers.
  if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLTP, int(kDeviceRate), &stereo, AV_SAMPLE_FMT_FLTP,
                          int(kSourceRate), 0, nullptr) < 0 ||
      swr_init(context) < 0) {
    state.SkipWithError("swr_init failed");
    swr_free(&context);
    return;
  }
  juce::AudioBuffer<float> device(2, kBlock);
  // 470.4 rounded up is 471, so a block is never given too little on average. Over 94 blocks that
  // reads 44274 frames, still inside the source.
  const int perBlock = int(std::ceil(kBlock * kSourceRate / kDeviceRate));
  for (auto _ : state) {
    // Initialising again drops the samples buffered by the previous iteration. It is part of the
    // measured time.
    swr_init(context);
    int position = 0;
    for (int block = 0; block < kBlocks; ++block) {
      const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(audio.getReadPointer(0, position)),
                              reinterpret_cast<const uint8_t*>(audio.getReadPointer(1, position))};
      uint8_t* out[2] = {reinterpret_cast<uint8_t*>(device.getWritePointer(0)),
                         reinterpret_cast<uint8_t*>(device.getWritePointer(1))};
      swr_convert(context, out, kBlock, in, perBlock);
      position += perBlock;
    }
    benchmark::DoNotOptimize(device.getReadPointer(0));
  }
  swr_free(&context);
  setOutputFrames(state);
}

// The largest time is the slowest repetition. The list must not be empty, since the result of
// max_element is dereferenced.
double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {
      {"PlaybackResampler", playbackResampler}, {"LagrangeInterpolator", lagrangeInterpolator}, {"swr_convert", swrConvert}};
  // With aggregates only, the reporter does not see the nine single runs. It takes the worst value
  // from the statistic named here, and without it that part of the ratio would be missing.
  for (const auto& [name, function] : benchmarks)
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(9)
        ->ComputeStatistics("worst", worst)
        ->ReportAggregatesOnly(true);
  return runWithRatios(argc, argv,
                       {{"PlaybackResampler", "LagrangeInterpolator"},
                        {"PlaybackResampler", "swr_convert"}});
}
