/*
 * Implements the instance interface over a real-time Rubber Band stretcher and holds the factory.
 * Audio enters through preProcess, or through processData, which queues a block for processStep;
 * both ways end in feed, which runs the stretcher and gathers finished frames in a planar queue
 * that preProcess and fetchOutput read. Before the first audio the stretcher gets its silent start
 * pad, and its start delay is marked for dropping. Both use the factors in force at that moment,
 * so the starting factors have to be set before the first preProcess or processStep.
 */
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/elastique/elastique_instance.h"
#include "platform/elastique/rubberband_start.h"

namespace tessaro::platform::elastique {
namespace {

using RubberBand::RubberBandStretcher;

// Caps one fetch and also sizes the scratch planes for dropped output, so a drop must never
// retrieve more than this at once.
constexpr int kBlockFrames = 2048;

// Planar frames in arrival order; read from the front.
class PlanarFifo {
 public:
  explicit PlanarFifo(int channels) : planes_(static_cast<std::size_t>(channels)) {}

  // The planes grow and shrink together, so the first one speaks for them all. This needs at least
  // one channel, which createInstance enforces.
  int frames() const { return static_cast<int>(planes_[0].size() - head_); }

  // Room for `frames` more frames at the end; returns the write pointers.
  std::vector<float*> extend(int frames) {
    // Frames already read are erased before the planes grow, so storage doesn't pile up over a
    // long run. The returned pointers hold until the next extend, which can move the data.
    compact();
    std::vector<float*> ends;
    for (auto& plane : planes_) {
      const std::size_t end = plane.size();
      plane.resize(end + static_cast<std::size_t>(frames));
      ends.push_back(plane.data() + end);
    }
    return ends;
  }
  // Gives back the unused tail of the last extend: with room made for 100 frames and 80 received,
  // shrinkBy(20) removes the rest.
  void shrinkBy(int frames) {
    for (auto& plane : planes_) plane.resize(plane.size() - static_cast<std::size_t>(frames));
  }
  // Reading moves head_ and leaves the samples in place until the next extend. With 3000 frames
  // waiting and 2048 wanted, it copies 2048 and 952 remain.
  int take(float* const* output, int frames) {
    const int n = std::min(frames, this->frames());
    for (std::size_t c = 0; c < planes_.size(); ++c) {
      std::copy_n(planes_[c].data() + head_, n, output[c]);
    }
    head_ += static_cast<std::size_t>(n);
    return n;
  }

 private:
  void compact() {
    if (head_ == 0) return;
    for (auto& plane : planes_) plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }

  std::vector<std::vector<float>> planes_;
  std::size_t head_ = 0;
};

class RubberbandInstance final : public Instance {
 public:
  RubberbandInstance(int channels, float sampleRate, Core core, float minCombinedFactor)
      : channels_(channels),
        minCombinedFactor_(minCombinedFactor),
        options_(RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
                 (core == Core::pro ? RubberBandStretcher::OptionEngineFiner
                                    : RubberBandStretcher::OptionEngineFaster)),
        stretcher_(static_cast<std::size_t>(sampleRate), static_cast<std::size_t>(channels),
                   options_, 1.0, 1.0),
        output_(channels),
        pending_(static_cast<std::size_t>(channels), std::vector<float>(kProcessDataFrames)),
        silence_(static_cast<std::size_t>(channels), std::vector<float>(kProcessDataFrames, 0.0f)),
        dropScratch_(static_cast<std::size_t>(channels), std::vector<float>(kBlockFrames)) {
    stretcher_.setMaxProcessSize(kProcessDataFrames);
    // Read while the pitch scale is still the 1.0 given to the constructor, because
    // rubberBandStart needs the unpitched pad.
    startPad_ = static_cast<int>(stretcher_.getPreferredStartPad());
  }

  int preProcess(const float* const* input, int frames, float* const* output, int capacity) override {
    if (input == nullptr || output == nullptr || frames < 0 || capacity < 0) return 0;
    padOnce();
    std::vector<const float*> at(static_cast<std::size_t>(channels_));
    for (int done = 0; done < frames;) {
      const int n = std::min(kProcessDataFrames, frames - done);
      for (int c = 0; c < channels_; ++c) at[static_cast<std::size_t>(c)] = input[c] + done;
      feed(at.data(), n);
      done += n;
    }
    // Frames beyond `capacity` stay queued and come out of later fetches.
    return output_.take(output, capacity);
  }

  // Zero because collect discards the start delay before frames reach output_.
  int delay() const override { return 0; }

  int processData(const float* const* input, int frames) override {
    if (input == nullptr || frames < 1 || frames > kProcessDataFrames) return kBadArgument;
    for (int c = 0; c < channels_; ++c) {
      if (input[c] == nullptr) return kBadArgument;
      // Copied, so the caller may reuse its buffers before processStep runs. Another processData
      // before that step replaces the queued block.
      std::copy_n(input[c], frames, pending_[static_cast<std::size_t>(c)].data());
    }
    pendingFrames_ = frames;
    return kOk;
  }

  // One step consumes the whole queued block, so the count falls from 1 to 0 once it has run.
  int processCallCount() const override { return pendingFrames_ > 0 ? 1 : 0; }

  int processStep() override {
    if (pendingFrames_ == 0) return kOk;
    padOnce();
    std::vector<const float*> planes;
    for (const auto& plane : pending_) planes.push_back(plane.data());
    feed(planes.data(), pendingFrames_);
    pendingFrames_ = 0;
    return kOk;
  }

  int fetchOutput(float* const* output, int capacity) override {
    if (output == nullptr || capacity < 0) return 0;
    return output_.take(output, std::min(capacity, kBlockFrames));
  }

  int preRollFrames() const override { return startPad_; }
  int blockFrames() const override { return kBlockFrames; }

  int setStretchAndPitch(float stretch, float& pitch) override {
    // The product is taken in double and compared with the minimum given to the factory: at 0.05,
    // stretch 0.09 with pitch 0.5 gives 0.045 and is refused. A refusal leaves the stretcher's
    // factors as they were; `pitch` is never altered.
    if (!std::isfinite(stretch) || !std::isfinite(pitch) || stretch <= 0.0f || pitch <= 0.0f ||
        static_cast<double>(stretch) * pitch < minCombinedFactor_) {
      return kFactorOutOfRange;
    }
    stretcher_.setPitchScale(pitch);
    stretcher_.setTimeRatio(stretch);
    return kOk;
  }

 private:
  // Rubber Band wants its start pad before the first audio, and its start delay dropped from the
  // output; both happen once, at the factors in force when the first audio arrives.
  void padOnce() {
    if (padded_) return;
    padded_ = true;
    const RubberBandStart start = rubberBandStart(stretcher_, static_cast<std::size_t>(startPad_), options_);
    std::vector<const float*> planes;
    for (const auto& plane : silence_) planes.push_back(plane.data());
    // The silence planes hold 512 frames, so a pad of 1200 goes in as 512, 512 and 176.
    for (auto left = static_cast<int>(start.pad); left > 0;) {
      const int n = std::min(kProcessDataFrames, left);
      stretcher_.process(planes.data(), static_cast<std::size_t>(n), false);
      left -= n;
    }
    // Set before collect, since output the pad has already produced counts towards the delay and
    // would otherwise be queued as audio.
    toDrop_ = static_cast<int>(start.delay);
    collect();
  }

  void feed(const float* const* planes, int frames) {
    stretcher_.process(planes, static_cast<std::size_t>(frames), false);
    collect();
  }

  void collect() {
    for (int available = stretcher_.available(); available > 0; available = stretcher_.available()) {
      if (toDrop_ > 0) {
        // With 2500 frames available and 3000 to drop, full retrievals discard 2048 and then 452,
        // leaving 500 to drop from later output.
        const int n = std::min({available, toDrop_, kBlockFrames});
        std::vector<float*> scratch;
        for (auto& plane : dropScratch_) scratch.push_back(plane.data());
        toDrop_ -= static_cast<int>(stretcher_.retrieve(scratch.data(), static_cast<std::size_t>(n)));
        continue;
      }
      std::vector<float*> ends = output_.extend(available);
      const int got = static_cast<int>(stretcher_.retrieve(ends.data(), static_cast<std::size_t>(available)));
      // Room was made for everything reported available; a shorter retrieval must not leave zero
      // frames in the queue.
      output_.shrinkBy(available - got);
      // Without this, a stretcher that reports frames but hands out none would keep the loop
      // running forever.
      if (got == 0) break;
    }
  }

  const int channels_;
  const double minCombinedFactor_;
  // Declared before stretcher_ because members are initialized in declaration order and the
  // stretcher is built from it; padOnce needs it again later.
  const RubberBandStretcher::Options options_;
  RubberBandStretcher stretcher_;
  PlanarFifo output_;
  std::vector<std::vector<float>> pending_;
  std::vector<std::vector<float>> silence_;
  std::vector<std::vector<float>> dropScratch_;
  int pendingFrames_ = 0;
  int startPad_ = 0;
  int toDrop_ = 0;
  bool padded_ = false;
};

}  // namespace

int createInstance(std::unique_ptr<Instance>& instance, int channels, float sampleRate, Core core,
                   float minCombinedFactor) {
  // Cleared first, so an error code comes with an empty pointer even if the caller passed in an
  // existing instance.
  instance.reset();
  if (channels < kMinChannels || channels > kMaxChannels) return kBadChannelCount;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) return kBadSampleRate;
  if (core != Core::pro && core != Core::efficient) return kBadCore;
  if (!std::isfinite(minCombinedFactor) || minCombinedFactor < 0.0f) return kBadArgument;
  try {
    instance = std::make_unique<RubberbandInstance>(channels, sampleRate, core, minCombinedFactor);
  } catch (const std::bad_alloc&) {
    return kStretcherFailed;
  }
  return kOk;
}

}  // namespace tessaro::platform::elastique
