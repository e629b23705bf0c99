#include "effects/js/lane_rate_decoding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();

// The resampling low-pass filter (the coefficients that JUCE's resampling source uses).
class LowPass {
 public:
  explicit LowPass(double ratio) {
    const double proportion = ratio > 1.0 ? 0.5 / ratio : 0.5 * ratio;
    const double n = 1.0 / std::tan(juce::MathConstants<double>::pi * std::max(proportion, 0.001));
    const double c1 = 1.0 / (1.0 + std::sqrt(2.0) * n + n * n);
    b0 = c1;
    b1 = 2.0 * c1;
    b2 = c1;
    a1 = 2.0 * c1 * (1.0 - n * n);
    a2 = c1 * (1.0 - std::sqrt(2.0) * n + n * n);
  }

  void reset() { x1 = x2 = y1 = y2 = 0.0; }

  void process(float* samples, int count) {
    for (int i = 0; i < count; ++i) {
      const double x = samples[i];
      double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      // Denormal-sized values, and a value that is not a number, become 0.
      if (!(y < -1e-8 || y > 1e-8)) y = 0.0;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      samples[i] = float(y);
    }
  }

 private:
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

std::int64_t clampCount(std::int64_t count) { return std::clamp<std::int64_t>(count, 0, kMaxCount); }

// The file's samples on their way from the reader to the channels' resamplers: a few slots of
// chunkFrames samples per channel, reused once every channel is done with the chunk they hold, so
// that a long file is never held whole at its own rate. In front of each slot's samples, room for
// the few samples of the chunk before that a channel has not used yet.
class ChunkRing {
 public:
  static constexpr int kMaxSlots = 4;

  ChunkRing(int channels, int numIn, int chunkFrames, int carry)
      : channels(channels), chunkFrames(chunkFrames), carry(carry), chunks((numIn + chunkFrames - 1) / chunkFrames),
        slots(std::clamp(chunks, 1, kMaxSlots)), stride(carry + chunkFrames),
        storage(std::size_t(slots) * std::size_t(channels) * std::size_t(stride)) {}

  // The first sample of chunk k of a channel; `carry` samples before it belong to the slot too.
  float* chunk(int k, int channel) {
    return storage.data() + (std::size_t(k % slots) * std::size_t(channels) + std::size_t(channel)) * std::size_t(stride) +
           std::size_t(carry);
  }

  const int channels;
  const int chunkFrames;
  const int carry;
  const int chunks;
  const int slots;
  // Chunks read so far, and per channel the chunks it is done with.
  std::atomic<int> decoded{0};
  std::atomic<int> released[2] = {0, 0};

 private:
  const int stride;
  std::vector<float> storage;
};

// Waits until the counter holds at least `wanted`, and returns what it holds.
int awaitAtLeast(const std::atomic<int>& counter, int wanted) {
  int now = counter.load(std::memory_order_acquire);
  while (now < wanted) {
    counter.wait(now, std::memory_order_acquire);
    now = counter.load(std::memory_order_acquire);
  }
  return now;
}

void publish(std::atomic<int>& counter, int value) {
  counter.store(value, std::memory_order_release);
  counter.notify_all();
}

// One channel's low-pass and interpolation, chunk by chunk as the reader delivers them. The filters
// and the interpolator carry their state from chunk to chunk, and no interpolation call reads past
// the chunk it starts in (its last unused samples move in front of the next one), so the result is
// that of one pass over the whole channel.
class ChannelResampler {
 public:
  ChannelResampler(ChunkRing& ring, int channel, double ratio, int numIn, float* output, int numSamples)
      : ring(ring), channel(channel), ratio(ratio), filter(ratio), numIn(numIn), output(output), numSamples(numSamples) {}

  // Follows the reader to the last chunk.
  void run() {
    for (int k = 0; k < ring.chunks; ++k) {
      awaitAtLeast(ring.decoded, k + 1);
      take(k);
    }
    publish(ring.released[channel], ring.chunks);
  }

  // Resamples chunk k, which the reader has delivered; the chunk before it is then released.
  void take(int k) {
    if (produced == numSamples) {
      publish(ring.released[channel], k);
      return;
    }
    float* samples = ring.chunk(k, channel);
    const int count = std::min(ring.chunkFrames, numIn - k * ring.chunkFrames);
    if (ratio > 1.0001) filter.process(samples, count);
    std::copy(input, input + left, samples - left);
    input = samples - left;
    left += count;
    publish(ring.released[channel], k);
    int outputs = numSamples - produced;
    if (k < ring.chunks - 1) {
      // Each output takes at most ratio more inputs, and the interpolator may take one more: what
      // is left stays within the carry room of the next chunk.
      const double room = double(left) - 4.0;
      outputs = room > 0.0 ? int(std::min(double(outputs), std::floor(room / ratio))) : 0;
    }
    if (outputs <= 0) return;
    const int used = interpolator.process(ratio, input, output + produced, outputs, numIn - consumed, 0);
    if (ratio < 0.9999) filter.process(output + produced, outputs);
    produced += outputs;
    consumed += used;
    input += used;
    left -= used;
  }

 private:
  ChunkRing& ring;
  const int channel;
  const double ratio;
  LowPass filter;
  juce::LagrangeInterpolator interpolator;
  const int numIn;
  float* const output;
  const int numSamples;
  const float* input = nullptr;
  int left = 0;  // samples of the chunk from input on that no interpolation has used yet
  int consumed = 0;
  int produced = 0;
};

}  // namespace

std::optional<LaneRateDecodePlan> planLaneRateDecode(const juce::AudioFormatReader& reader, std::int64_t startSample,
                                                     std::optional<std::int64_t> length, std::int64_t sourceBytes) {
  if (!hasReadableFrameLayout(reader)) return std::nullopt;
  const std::int64_t total = clampCount(readableFrames(reader, sourceBytes));
  startSample = std::max<std::int64_t>(startSample, 0);
  LaneRateDecodePlan plan;

  if (std::llround(reader.sampleRate) == std::llround(kLaneSampleRate)) {
    const std::int64_t available = clampCount(total - startSample);
    const std::int64_t count = length ? std::min(clampCount(*length), available) : available;
    if (count > kMaxDecodedSamples) return std::nullopt;
    plan.sourceStart = startSample;
    plan.numIn = plan.numSamples = int(count);
    return plan;
  }
  plan.direct = false;
  plan.ratio = reader.sampleRate / kLaneSampleRate;
  if (!(plan.ratio > 0.0) || !std::isfinite(plan.ratio)) return plan;
  // In double before converting, so that no product wraps.
  const double sourceStartValue = std::ceil(double(startSample) * plan.ratio);
  plan.sourceStart = sourceStartValue >= double(kMaxCount) ? kMaxCount : std::int64_t(sourceStartValue);
  const std::int64_t available = clampCount(total - plan.sourceStart);
  std::int64_t wanted = available;
  if (length) {
    const double wantedValue = std::ceil(double(clampCount(*length)) * plan.ratio);
    wanted = wantedValue >= double(kMaxCount) ? kMaxCount : std::int64_t(wantedValue);
  }
  const std::int64_t numIn = std::min(available, wanted);
  // A rate far below the lane rate makes many output samples of few input samples. The input was
  // rounded up, so the output is held to the length asked for.
  double numSamples = std::floor(double(numIn) / plan.ratio);
  if (length) numSamples = std::min(numSamples, double(clampCount(*length)));
  if (numIn > kMaxSourceSamples || numSamples > double(kMaxDecodedSamples)) return std::nullopt;
  plan.numIn = int(numIn);
  plan.numSamples = int(numSamples);
  return plan;
}

std::optional<juce::AudioBuffer<float>> decodeAtLaneRate(juce::AudioFormatReader& reader, std::int64_t startSample,
                                                         std::optional<std::int64_t> length, std::int64_t sourceBytes,
                                                         int chunkFrames) {
  const std::optional<LaneRateDecodePlan> plan = planLaneRateDecode(reader, startSample, length, sourceBytes);
  if (!plan) return std::nullopt;
  const int channelsToRead = int(std::min<std::int64_t>(reader.numChannels, 2));
  const int numSamples = plan->numSamples;
  juce::AudioBuffer<float> output(2, numSamples);
  const bool resampled = !plan->direct && channelsToRead > 0 && plan->numIn > 0;
  // Every sample of a channel that is resampled is written below.
  if (!resampled) output.clear();

  if (plan->direct) {
    if (numSamples > 0) reader.read(&output, 0, numSamples, plan->sourceStart, true, channelsToRead > 1);
  } else if (resampled) {
    const int numIn = plan->numIn;
    // What an interpolation call may leave unused at a chunk's end: its margin and two outputs' worth.
    // A rate so far above the lane rate that no real file has it is read in one chunk.
    const bool oneChunk = plan->ratio > 64.0;
    const int carry = 8 + 2 * int(std::ceil(std::min(plan->ratio, 64.0)));
    ChunkRing ring(channelsToRead, numIn, oneChunk ? numIn : std::clamp(chunkFrames, 4 * carry, std::max(numIn, 4 * carry)),
                   carry);
    std::vector<ChannelResampler> channels;
    channels.reserve(std::size_t(channelsToRead));
    for (int channel = 0; channel < channelsToRead; ++channel)
      channels.emplace_back(ring, channel, plan->ratio, numIn, output.getWritePointer(channel), numSamples);
    const int chunks = ring.chunks;
    {
      // Each channel resamples on a thread of its own while the file is read; a channel whose thread
      // cannot be had takes each chunk here once it is read.
      std::vector<ChannelResampler*> resampledHere;
      std::vector<std::jthread> workers;
      // Runs before the workers are joined when the scope ends, also by an exception, so that every
      // worker can finish.
      struct Finish {
        ChunkRing& ring;
        int chunks;
        ~Finish() { publish(ring.decoded, chunks); }
      };
      const Finish finish{ring, chunks};
      for (ChannelResampler& channel : channels) {
        try {
          workers.emplace_back([&channel] { channel.run(); });
        } catch (const std::system_error&) {
          resampledHere.push_back(&channel);
        }
      }
      for (int k = 0; k < chunks; ++k) {
        const int start = k * ring.chunkFrames;
        const int count = std::min(ring.chunkFrames, numIn - start);
        if (k >= ring.slots)
          for (int channel = 0; channel < channelsToRead; ++channel)
            awaitAtLeast(ring.released[channel], k - ring.slots + 1);
        float* slots[2] = {ring.chunk(k, 0), ring.chunk(k, channelsToRead - 1)};
        juce::AudioBuffer<float> slot(slots, channelsToRead, count);
        slot.clear();
        reader.read(&slot, 0, count, plan->sourceStart + start, true, channelsToRead > 1);
        publish(ring.decoded, k + 1);
        for (ChannelResampler* channel : resampledHere) channel->take(k);
      }
    }
  }
  if (numSamples > 0 && channelsToRead == 1) output.copyFrom(1, 0, output, 0, 0, numSamples);
  return output;
}

}  // namespace tessaro
