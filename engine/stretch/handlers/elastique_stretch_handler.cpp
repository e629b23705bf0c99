/*
 * Adapts an élastique instance, which takes input in fixed blocks, to callers that feed and read
 * varying numbers of frames. create() makes the instance and takes the block size from it, prime()
 * feeds the pre-roll and works out how much leading output to discard, then process() moves input
 * through the kit into the output FIFOs that retrieve() drains. pendingInput_ and readyOutput_
 * count frames per channel and must change together with the FIFOs they describe. Failures are
 * reported through warn(), and without an instance process() accepts nothing.
 */
#include "engine/stretch/handlers/elastique_stretch_handler.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "engine/stretch/handlers/stretch_numbers.h"

namespace tessaro::audio_engine::stretch {
namespace {

using platform::elastique::kProcessDataFrames;

constexpr int kMaxProcessCalls = 1000;
constexpr std::uint64_t kProInstanceBytes = 23080000;
constexpr std::uint64_t kEfficientInstanceBytes = 4640000;
constexpr float kMinCombinedFactor = 0.05f;

// Growing leaves room for one more kit block, so the next append of up to 512 frames needs no
// reallocation: 1000 queued plus 200 new in a capacity of 1024 reserves 1712.
void append(std::vector<float>& fifo, const float* frames, int count) {
  const std::size_t needed = fifo.size() + static_cast<std::size_t>(count);
  if (fifo.capacity() < needed) fifo.reserve(needed + kProcessDataFrames);
  fifo.insert(fifo.end(), frames, frames + count);
}

// The count is capped at what is queued, because erasing past the end is undefined: dropping 512
// from 300 just empties the FIFO.
void dropFront(std::vector<float>& fifo, int count) {
  fifo.erase(fifo.begin(), fifo.begin() + std::min<std::ptrdiff_t>(count, static_cast<std::ptrdiff_t>(fifo.size())));
}

}  // namespace

ElastiqueStretchHandler::ElastiqueStretchHandler(EventCallback onEvent, InstanceFactory factory)
    : BaseStretchHandler(std::move(onEvent)), factory_(std::move(factory)) {
  resetFifos();
}

ElastiqueStretchHandler::~ElastiqueStretchHandler() { ElastiqueStretchHandler::release(); }

void ElastiqueStretchHandler::resetFifos() {
  const auto reserve = static_cast<std::size_t>(std::max(1024, 2 * blockSize_));
  inputFifos_.assign(static_cast<std::size_t>(channels_), {});
  outputFifos_.assign(static_cast<std::size_t>(channels_), {});
  for (auto& fifo : inputFifos_) fifo.reserve(reserve);
  for (auto& fifo : outputFifos_) fifo.reserve(reserve);
  pendingInput_ = 0;
  readyOutput_ = 0;
  finalSeen_ = false;
}

bool ElastiqueStretchHandler::hasStretcher() const { return instance_ != nullptr; }

// Replaces any earlier instance and leaves the handler without one when the block size or rate is
// not positive, the factory fails or the buffers cannot be allocated; hasStretcher() then reports
// false. The memory account is charged only once an instance exists, and is released again if
// allocation fails.
void ElastiqueStretchHandler::create(int /*outputFrame*/) {
  instance_.reset();
  account_.release();
  if (blockSize_ <= 0 || sampleRate_ <= 0) return;
  const auto core = mode_ == "eff" ? platform::elastique::Core::efficient : platform::elastique::Core::pro;
  const int code = factory_(instance_, channels_, static_cast<float>(sampleRate_), core, kMinCombinedFactor);
  if (code != 0 || !instance_) {
    warn("failed to create the ElastiquePro instance, error " + std::to_string(code));
    instance_.reset();
    return;
  }
  account_ = core::memory::Account(core::memory::Category::stretcherState, core::memory::Kind::heap,
                                   core == platform::elastique::Core::efficient ? kEfficientInstanceBytes
                                                                                : kProInstanceBytes);
  setPitchAndRatio(1.0, 1.0);
  startDelay_ = startPad_ = instance_->delay();
  // The kit's own block size replaces the configured one. This has to come before resetFifos(),
  // which derives its reserve from blockSize_.
  blockSize_ = instance_->blockFrames();
  try {
    allocateBuffers();
  } catch (const std::bad_alloc& error) {
    warn(std::string("failed to allocate audio buffers: ") + error.what());
    instance_.reset();
    account_.release();
    return;
  }
  resetFifos();
  outputEnd_ = -1;
  discard_ = 0;
  ratio_ = 1.0;
}

void ElastiqueStretchHandler::prime(const EventDataIn& event) {
  updateRatio(clampedInt32(std::max(beatStartFrame_, static_cast<double>(event.outputOffset))), 1);
  outputPos_ = event.outputOffset;
  if (!instance_) return;
  preFrames_ = instance_->preRollFrames();
  startDelay_ = startPad_ = instance_->delay();
  if (preFrames_ <= 0) return;
  const auto frames = static_cast<std::size_t>(preFrames_);
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  // The pre-roll is aligned to the end, next to the passage it leads into, with silence in front:
  // if the kit wants 1000 frames and 300 are given, 700 zeros come first. The shorter side limits
  // both channels, keeping them in step.
  const std::size_t k = std::min({frames, event.prerollLeft.size(), event.prerollRight.size()});
  std::copy(event.prerollLeft.end() - static_cast<std::ptrdiff_t>(k), event.prerollLeft.end(), left.end() - static_cast<std::ptrdiff_t>(k));
  std::copy(event.prerollRight.end() - static_cast<std::ptrdiff_t>(k), event.prerollRight.end(), right.end() - static_cast<std::ptrdiff_t>(k));
  const float* input[] = {left.data(), right.data()};
  float* output[] = {outputL_.data(), outputR_.data()};
  const int produced = preProcess(input, preFrames_, output, static_cast<int>(std::min(outputL_.size(), outputR_.size())));
  // Output that belongs to the pre-roll and the start delay, less what preProcess() has already
  // returned. With 1000 pre-roll frames, a ratio of 1.5, a delay of 200 and 600 produced, 1500 +
  // 200 - 600 = 1100 frames remain to be discarded.
  discard_ = clampedInt32(std::max<std::int64_t>(
      0, static_cast<std::int64_t>(roundedInt32(preFrames_ * ratio_)) + startPad_ - produced));
}

int ElastiqueStretchHandler::preProcess(const float* const* input, int frames, float* const* output, int capacity) {
  return instance_ ? instance_->preProcess(input, frames, output, capacity) : 0;
}

// Queues the input, then runs as many whole blocks as are pending; a remainder waits for the next
// call. With 1200 frames queued, two blocks run and 176 frames stay. Success returns the full
// count taken in, queued frames included, while a kit failure returns only the frames processed so
// far.
int ElastiqueStretchHandler::process(const float* const* channels, std::size_t frames, bool final) {
  if (!instance_) {
    warn("the ElastiquePro instance is missing");
    return 0;
  }
  if (final) finalSeen_ = true;
  if (channels == nullptr || channels[0] == nullptr || (channels_ == 2 && channels[1] == nullptr)) {
    warn("invalid input pointers");
    return 0;
  }
  const int count = clampedInt32(static_cast<std::int64_t>(frames));
  for (int c = 0; c < channels_; ++c) append(inputFifos_[static_cast<std::size_t>(c)], channels[c], count);
  pendingInput_ += count;
  int done = 0;
  while (pendingInput_ >= kProcessDataFrames || (finalSeen_ && pendingInput_ >= 1)) {
    if (finalSeen_ && pendingInput_ < kProcessDataFrames) {
      // The final remainder is padded with silence to a whole block: 176 frames gain 336 zeros.
      // pendingInput_ keeps the real count, so used is 176 and the loop ends at zero.
      for (auto& fifo : inputFifos_) fifo.resize(static_cast<std::size_t>(kProcessDataFrames), 0.0f);
    }
    // Collected afresh after the padding, since resize() may move a FIFO's storage. The pointers
    // must stay valid until the kit has taken the block, so frames are dropped only after the
    // fetch.
    std::vector<const float*> heads;
    for (int c = 0; c < channels_; ++c) {
      const auto& fifo = inputFifos_[static_cast<std::size_t>(c)];
      if (fifo.size() < static_cast<std::size_t>(kProcessDataFrames)) {
        warn("buffer size mismatch for channel " + std::to_string(c) + ": " + std::to_string(fifo.size()) + " < " +
             std::to_string(kProcessDataFrames));
        return done;
      }
      heads.push_back(fifo.data());
    }
    if (const int code = instance_->processData(heads.data(), kProcessDataFrames); code != 0) {
      warn("ProcessData failed, error " + std::to_string(code));
      return done;
    }
    int calls = instance_->processCallCount();
    if (calls > kMaxProcessCalls) {
      warn("GetNumOfProcessCalls() returned " + std::to_string(calls) + ", clamped to " +
           std::to_string(kMaxProcessCalls));
      calls = kMaxProcessCalls;
    }
    for (int k = 0; k < calls; ++k) {
      // A failed step ends this block's steps but not the call: whatever output the kit has ready
      // is still fetched and the input block is still consumed.
      if (const int code = instance_->processStep(); code != 0) {
        warn("process step " + std::to_string(k) + " failed, error " + std::to_string(code) + "; the block stops there");
        break;
      }
    }
    const int size = std::max(kProcessDataFrames, blockSize_);
    fetched_.resize(static_cast<std::size_t>(channels_));
    std::vector<float*> outputs;
    for (auto& plane : fetched_) {
      plane.assign(static_cast<std::size_t>(size), 0.0f);
      outputs.push_back(plane.data());
    }
    int got = instance_->fetchOutput(outputs.data(), size);
    if (got > 0) {
      // Each plane holds only size frames, so a larger count would make append() read past its
      // end.
      if (got > size) {
        warn("output frames (" + std::to_string(got) + ") exceed the buffer size (" + std::to_string(size) +
             "), clamped");
        got = size;
      }
      for (int c = 0; c < channels_; ++c) {
        append(outputFifos_[static_cast<std::size_t>(c)], fetched_[static_cast<std::size_t>(c)].data(), got);
      }
      readyOutput_ += got;
    }
    // A zero-filled last block is processed whole, so all of it leaves the FIFOs.
    const int used = std::min(pendingInput_, kProcessDataFrames);
    for (auto& fifo : inputFifos_) dropFront(fifo, kProcessDataFrames);
    pendingInput_ -= used;
    if (finalSeen_ && pendingInput_ == 0) return count;
    done += used;
  }
  return count;
}

// May return fewer frames than asked for, or 0. Capping n at readyOutput_ keeps the copy inside
// the FIFOs, and capping it at the output buffer's size keeps it inside the target.
int ElastiqueStretchHandler::retrieve(int maxFrames) {
  const int n = std::min({maxFrames, blockSize_, readyOutput_, static_cast<int>(outputL_.size())});
  if (n <= 0) return 0;
  std::vector<float>* targets[] = {&outputL_, &outputR_};
  for (int c = 0; c < channels_ && c < 2; ++c) {
    auto& fifo = outputFifos_[static_cast<std::size_t>(c)];
    std::copy_n(fifo.begin(), n, targets[c]->begin());
    dropFront(fifo, n);
  }
  readyOutput_ -= n;
  return n;
}

// The kit's delay is already counted in discard_ by prime().
int ElastiqueStretchHandler::latency() { return 0; }

void ElastiqueStretchHandler::setPitchAndRatio(double pitchScale, double timeRatio) {
  if (!instance_) return;
  float pitch = static_cast<float>(pitchScale);
  if (instance_->setStretchAndPitch(static_cast<float>(timeRatio), pitch) != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "Elastique rejected the stretch %f and pitch %f", timeRatio, pitchScale);
    warn(text);
  }
}

// A constant, whatever is already queued; process() holds back anything short of a block.
int ElastiqueStretchHandler::samplesRequired() { return kProcessDataFrames; }

void ElastiqueStretchHandler::release() {
  BaseStretchHandler::release();
  instance_.reset();
  account_.release();
  for (auto& fifo : inputFifos_) fifo.clear();
  for (auto& fifo : outputFifos_) fifo.clear();
  pendingInput_ = 0;
  readyOutput_ = 0;
  finalSeen_ = false;
}

}  // namespace tessaro::audio_engine::stretch
