/*
 * Plans the notes active at `time`, clears the block's ring slot and has it filled, either by
 * running the passes at once or through the pipelined path, then moves `time` and `blockIndex` on.
 * The index that renderBlock returns is what takeOutput needs to find that slot again, turn it
 * into stereo, measure it and apply gain. Lines are addressed by slot numbers that run on through
 * the chunks of two buffer sets, the set chosen by the parity of the line's pass. Teardown redeems
 * the effects host's tickets before the buffers behind them are freed.
 */
#include "engine/synth/engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/core/math/js_math.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/vst_tracker.h"

namespace tessaro::audio_engine::synth {
namespace {

// A block's output lives at its index modulo this, so block 20 reuses the slot of block 4: output
// must be taken before 16 more blocks are rendered.
constexpr int kRingBlocks = 16;
// Counts blocks in a row without root notes; one block with a root note starts the count again.
constexpr int kSilentBlocksBeforeMute = 21;

float* alignedFloats(std::size_t count) {
  // aligned_alloc wants a size that is a multiple of the alignment, so 10 floats (40 bytes) take
  // 64. A count of 0 still takes 32 bytes, which leaves null to mean failure alone. The caller
  // gives the memory back with std::free.
  const std::size_t bytes = ((count * sizeof(float) + 31) / 32) * 32;
  void* memory = std::aligned_alloc(32, bytes == 0 ? 32 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, bytes == 0 ? 32 : bytes);
  return static_cast<float*>(memory);
}

std::int32_t wholeRate(double rate) {
  if (!std::isfinite(rate)) return 0;
  const double truncated = std::trunc(rate);
  // Converting a double outside the int32 range is undefined behaviour, hence the test before the
  // cast; 44100.7 becomes 44100.
  return truncated > 2147483647.0 || truncated < -2147483648.0 ? 0 : static_cast<std::int32_t>(truncated);
}

// Runs while `options`, the first member, is initialised, so bad options throw before any buffer
// is reserved.
const SynthOptions& checked(const SynthOptions& options) {
  if (options.blockSize <= 0) throw std::invalid_argument("synth engine: the block size must be positive");
  if (options.chunkCount < 0 || options.slotsPerChunk < 0) {
    throw std::invalid_argument("synth engine: chunk and slot counts must not be negative");
  }
  // Written as a negated comparison so that NaN is refused as well.
  if (!(options.sampleRate > 0) || !std::isfinite(options.sampleRate)) {
    throw std::invalid_argument("synth engine: the sample rate must be a positive number");
  }
  return options;
}

// Both buffer sets, reserved and committed chunk by chunk before anything else is built.
std::array<std::vector<platform::os::AnonymousMapping>, 2> allocateChunks(const SynthOptions& options) {
  // Bytes of one chunk: 8 slots of 128 frames make 8 x 128 x 4 floats, or 16384 bytes.
  const std::size_t bytes =
      static_cast<std::size_t>(options.slotsPerChunk) * static_cast<std::size_t>(options.blockSize) * 4 * sizeof(float);
  std::array<std::vector<platform::os::AnonymousMapping>, 2> sets;
  for (auto& set : sets) {
    set.reserve(static_cast<std::size_t>(options.chunkCount));
    for (std::int32_t chunk = 0; chunk < options.chunkCount; ++chunk) set.emplace_back(bytes);
  }
  return sets;
}

}  // namespace

Engine::Engine(const SynthOptions& given)
    : options(checked(given)),
      sampleRateWhole(wholeRate(options.sampleRate)),
      blockDuration(options.blockSize / options.sampleRate),
      outputSamples(options.blockSize * std::clamp(options.outputChannels, 0, 2)),
      slotFloats(options.blockSize * 4),
      chunkFloats(static_cast<std::int64_t>(options.slotsPerChunk) * options.blockSize * 4),
      chunkSets(allocateChunks(options)),
      pool(*this, options.chunkCount, options.slotsPerChunk, options.blockSize),
      track(*this),
      createdAt(std::chrono::steady_clock::now()) {
  ring = alignedFloats(static_cast<std::size_t>(kRingBlocks) * slotFloats);
  // A constructor that throws never reaches the destructor, so the raw ring has to be freed here
  // if the second allocation fails.
  try {
    output = alignedFloats(static_cast<std::size_t>(options.blockSize) * 2);
  } catch (...) {
    std::free(ring);
    throw;
  }
  currentOutput = ring;
  // Calling an empty std::function throws; these no-ops let renderBlock call both hooks without a
  // test.
  blockBegin = [](double) {};
  blockEnd = [](double) {};
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53: the result
  // is at least 0 and always below 1. The source has a fixed seed, so engines start with the same
  // sequence.
  random = [this] { return static_cast<double>(randomSource() >> 11) * 0x1.0p-53; };
  analyser.init(options.blockSize);
  dryLeft_.assign(static_cast<std::size_t>(options.blockSize), 0.0f);
  dryRight_.assign(static_cast<std::size_t>(options.blockSize), 0.0f);
  batch.reserve(kBatchRoom);
  batchJobs_.reserve(kBatchRoom);
  batchResults_.reserve(kBatchRoom);
  submitting_.reserve(kBatchRoom);
  splitShaders_.reserve(kBatchRoom);
  jobs.reserve(kBatchRoom);
  poppedJobs_.reserve(kBatchRoom);
}

Engine::~Engine() {
  releaseEffectsHost();
  jobs.clear();
  masterRequest.reset();
  // Notes give their slots and source holds back while the pool still exists; nobody listens.
  noteEnded = nullptr;
  track.reset();
  std::free(output);
  std::free(ring);
}

// Each wait has its own try, so one that throws does not keep the remaining tickets from being
// redeemed. A second call returns at once, which lets the destructor call this after an owner
// already did.
void Engine::releaseEffectsHost() noexcept {
  if (effectsHost == nullptr) return;
  // The host may still write into the jobs' buffers: every ticket is redeemed before they go.
  for (auto& job : jobs) {
    try {
      collectJob(*job);
    } catch (...) {
    }
  }
  if (pendingBatch.held) {
    try {
      QueuedBatchResult discarded;
      // The wait must match the way the batch was started; queuedMixer counts only when the batch
      // was queued.
      if (pendingBatch.queued != 0) {
        if (pendingBatch.queuedMixer != 0) {
          effectsHost->waitQueuedProcessAudioBatchMixer(pendingBatch.ticket, discarded);
        } else {
          effectsHost->waitQueuedProcessAudioBatch(pendingBatch.ticket, discarded);
        }
      } else {
        effectsHost->waitProcessAudioBatch(pendingBatch.ticket, discarded.results);
      }
    } catch (...) {
    }
  }
  if (masterRequest) {
    try {
      if (masterRequest->latencyAware != 0) {
        effectsHost->waitProcessAudioLatency(masterRequest->ticket);
      } else {
        effectsHost->waitProcessAudio(masterRequest->ticket);
      }
    } catch (...) {
    }
  }
  // Cleared last, because the waits above go through it. From here on latencyTail gives 0 and
  // startBlend does nothing.
  effectsHost = nullptr;
}

double Engine::jsMax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  // Zeros compare equal whatever their sign, so the last line alone would return b: jsMax(0.0,
  // -0.0) would come out as -0.0.
  if (a == 0.0 && b == 0.0) return std::signbit(a) && std::signbit(b) ? -0.0 : 0.0;
  return a > b ? a : b;
}

double Engine::jsMin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == 0.0 && b == 0.0) return std::signbit(a) || std::signbit(b) ? -0.0 : 0.0;
  return a < b ? a : b;
}

// Returns the start of the chunk, not of the slot; slotPointer adds lineOffset. With 8 slots per
// chunk, slot 19 lies in chunk 2 at an offset of 3 slots.
float* Engine::lineBuffer(const TrackLineInfo& line) {
  if (line.firstSlot < 0 || line.slot < 0 || options.slotsPerChunk <= 0) return nullptr;
  const std::int32_t chunk = line.slot / options.slotsPerChunk;
  auto& set = chunkSets[line.pass % 2];
  if (chunk >= static_cast<std::int32_t>(set.size())) return nullptr;
  return static_cast<float*>(set[static_cast<std::size_t>(chunk)].data());
}

std::int64_t Engine::lineOffset(const TrackLineInfo& line) const {
  if (options.slotsPerChunk <= 0) return 0;
  return static_cast<std::int64_t>(line.slot % options.slotsPerChunk) * slotFloats;
}

// Finds the slot the line uses k blocks from now, going round its slotCount slots. With firstSlot
// 4, slotCount 3, slotsPerBlock 1 and blockIndex 7, k = 0 gives slot 5 and k = -1 slot 4. The
// offset counts from a chunk's start, so it fits lineBuffer only while the line's slots share one
// chunk.
std::int64_t Engine::lineOffsetAt(const TrackLineInfo& line, std::int64_t k) const {
  if (options.slotsPerChunk <= 0) return 0;
  std::int64_t slot = line.firstSlot;
  if (line.slotCount != 0) slot += (static_cast<std::int64_t>(line.slotsPerBlock) * (k + blockIndex)) % line.slotCount;
  return (slot % options.slotsPerChunk) * slotFloats;
}

void Engine::copyLine(TrackLineInfo* from, TrackLineInfo* to) {
  if (to == nullptr) return;
  float* target = slotPointer(*to);
  if (target == nullptr) return;
  const float* source = from == nullptr ? nullptr : slotPointer(*from);
  if (source == nullptr) {
    kernels().zeroFloats(target, slotFloats);
  } else {
    kernels().copyFloats(target, source, slotFloats);
  }
}

void Engine::clearHistoryAfterGap(ShaderState& state, TrackLineInfo& line) {
  // A state last run in block 9 keeps its history in block 10; one last run in block 7 would
  // otherwise read old samples as if they directly preceded this block.
  if (state.lastBlock + 1 != blockIndex) {
    float* buffer = lineBuffer(line);
    if (buffer != nullptr && options.slotsPerChunk > 0) {
      for (std::int32_t k = 0; k < line.slotCount; ++k) {
        const std::int32_t slot = line.firstSlot + k;
        if (slot == line.slot) continue;
        const std::int64_t offset = static_cast<std::int64_t>(slot % options.slotsPerChunk) * slotFloats;
        if (offset >= 0 && offset + slotFloats <= chunkFloats) kernels().zeroFloats(buffer + offset, slotFloats);
      }
    }
  }
  state.lastBlock = blockIndex;
}

std::int64_t Engine::renderBlock() {
  core::trace::Scope scope("synth block", "block", blockIndex);
  scope.setSynthTime(time);
  if (core::trace::mode() == core::trace::Mode::traceWithTaps) core::trace::setThreadSynthTime(time);
  blockBegin(time);
  blockRendered = 1;
  // A reset falls to the block whose start is nearest: with 10 ms blocks, the block at 1.000 takes
  // a request for 1.004 and leaves 1.006 to the next. NaN compares false, so no request means no
  // reset, and a taken one does not repeat.
  if (stateResetTime < time + blockDuration / 2) {
    stateResetBlock = blockIndex;
    stateResetTime = NAN;
  }
  track.activeNotes(time, false, activeNotes_);
  if (tailAware != 0) {
    releasedEntries.clear();
    keptEntries_.clear();
    for (SynthNote* note : activeNotes_) {
      const bool released = note->fading != 0 && (note->pastEnd() || time >= note->start + note->duration);
      std::vector<SynthBaseEntry*>& list = released ? releasedEntries : keptEntries_;
      // Every mixer above the note is listed too, once each, however many notes share it.
      for (SynthBaseEntry* entry = note->parent; entry != nullptr; entry = entry->parent) {
        if (std::find(list.begin(), list.end(), entry) != list.end()) continue;
        growKeeping(list, list.size() + 1, discards);
        list.push_back(entry);
      }
    }
    // An entry that also lies above a note still sounding is not released.
    std::erase_if(releasedEntries, [&](SynthBaseEntry* entry) {
      return std::find(keptEntries_.begin(), keptEntries_.end(), entry) != keptEntries_.end();
    });
    // The stamp makes isReleased ignore the list in later blocks, even if it is not rebuilt then.
    releasedBlock = blockIndex;
  }
  planLines(activeNotes_, rootNotes_);
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t ringIndex = static_cast<std::int32_t>(blockIndex % kRingBlocks);
  // The slot may still hold the block rendered 16 blocks earlier.
  kernels().zeroFloats(ring + static_cast<std::int64_t>(ringIndex) * slotFloats, slotFloats);
  if (pipelined != 0) {
    renderPipelined();
  } else {
    drainJobs();
    beginEffectsBlock();
    if (!activeNotes_.empty()) runPasses(activeNotes_, 0, passCount);
    copyLinesToOutput(rootNotes_, ringIndex);
    updateEmptyBlocks(rootNotes_);
    initMasterLatency();
  }
  blockEnd(time);
  renderMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  advanceTime();
  activeCount = static_cast<std::int32_t>(activeNotes_.size());
  return blockIndex++;
}

void Engine::advanceTime() {
  // Block durations are summed with their rounding carried, so that hours of blocks stay on the
  // block grid to the last bits: notes on whole source frames read halves there, and a plain sum
  // drifts by thousandths of a frame in a few hours. A time set from outside starts a new sum.
  if (time != summedTime) timeCarry = 0.0;
  // timeCarry is what the last sum gained by rounding, so a sum that came out too large shortens
  // the next step by that much. The order of these operations matters: algebraically the carry is
  // zero, and reordering the arithmetic would remove it.
  const double step = blockDuration - timeCarry;
  const double sum = time + step;
  timeCarry = (sum - time) - step;
  time = summedTime = sum;
}

void Engine::updateEmptyBlocks(const std::vector<SynthNote*>& rootNotes) {
  if (rootNotes.empty()) {
    ++emptyBlocks;
  } else {
    emptyBlocks = 0;
  }
}

const float* Engine::takeOutput(std::int64_t index) {
  blockRendered = 0;
  const std::int64_t outputFloats = static_cast<std::int64_t>(options.blockSize) * 2;
  // The muted path leaves the levels and the gain state as the last audible block set them.
  if (emptyBlocks >= kSilentBlocksBeforeMute) {
    kernels().zeroFloats(output, outputFloats);
    return output;
  }
  const KernelTable& k = kernels();
  currentOutput = ring + (index % kRingBlocks) * slotFloats;
  k.framesToStereo(output, currentOutput, options.blockSize);
  if (masterGain != 1.0) {
    for (std::int32_t i = 0; i < outputSamples; ++i) output[i] = static_cast<float>(output[i] * masterGain);
  }
  double peaks[2] = {0.0, 0.0};
  k.measureLevels(output, outputSamples, peaks, &nanSamples, &infiniteSamples);
  const double peak = jsMax(peaks[0], peaks[1]);
  levelLeft = peaks[0];
  levelPeak = peak;
  levelRight = peaks[1];
  const double old = gainState;
  double from = old;
  double gain = old;
  // Near silence, or a NaN peak, leaves the gain where it is, so pauses do not drive it up.
  if (peak > 0.0001) {
    // Aims for a peak of 0.9: a peak of 0.45 asks for gain 2, while 0.09 would ask for 10 and gets
    // 5.
    const double target = std::clamp(0.9 / peak, 0.2, 5.0);
    if (gainStarted == 0) {
      gainState = target;
      gainStarted = 1;
      // The cap matters where the target was raised to 0.2: a peak of 8 gets 1/8 = 0.125 instead.
      // The first audible block starts at its gain, without a ramp.
      gain = std::min(1.0 / peak, target);
      from = gain;
    } else {
      // Falls fast and rises slowly: from 2 towards 1 the next state is 1.7, from 1 towards 2 it
      // is 1.002. The state is tracked with autoGain off as well, so switching it on picks up a
      // current value.
      gainState = old > target ? old * 0.7 + target * 0.3 : old * 0.998 + target * 0.002;
      gain = std::min(1.0 / peak, gainState);
    }
  }
  if (autoGain != 0) {
    const double step = outputSamples > 0 ? (gain - from) / outputSamples : 0.0;
    for (std::int32_t i = 0; i < outputSamples; ++i) {
      float sample = static_cast<float>(output[i] * (from + i * step));
      // Early samples of a falling ramp still get nearly the old gain: 0.9 at gain 2 would be 1.8.
      if (std::fabs(sample) > 0.999999f) sample = sample < 0 ? -0.999999f : 0.999999f;
      output[i] = sample;
    }
    // levelPeak stays the peak before this gain; only the two channel levels follow it.
    levelLeft *= gain;
    levelRight *= gain;
    limiterResult = 0.0;
  } else {
    limiterResult = k.scaleAndClip(output, outputSamples, limiterCeiling);
  }
  return output;
}

std::optional<StreamShortfall> Engine::checkSources() {
  if (streamCache == nullptr) return std::nullopt;
  std::vector<SynthNote*>& active = checkedNotes_;
  track.activeNotes(time, false, active);
  for (SynthNote* note : active) {
    if (note->source.empty()) continue;
    double from = note->startedAt;
    if (!std::isnan(note->drift) && time - note->startedAt + blockDuration >= 0) from = note->drift;
    double speed = std::fabs(note->playSpeedAt(time));
    // A speed of 0 or NaN is treated as normal speed, so the window below keeps some width;
    // reverse play counts by its magnitude.
    if (std::isnan(speed) || speed == 0.0) speed = 1.0;
    const double factor = std::min(std::max(speed, 1.0), 4.0);
    const double endResolved = std::isnan(note->endResolved) ? 0.0 : note->endResolved;
    const double startedAt = std::isnan(note->startedAt) ? 0.0 : note->startedAt;
    const double length = std::max(endResolved - startedAt, 0.0);
    // The furthest source position the note can reach at this speed; a negative duration leaves
    // the limit to the resolved end.
    double last = note->sourceOffset +
                  (note->duration >= 0 && note->duration < length ? note->duration : length) * factor;
    const double known = streamCache->duration(note->source, note->sourceChannel);
    if (known >= 0 && known - 0.05 < last) last = known - 0.05;
    const double position = time - from + note->sourceOffset;
    const double step = factor * blockDuration;
    // Looks one block back and two ahead, scaled by speed: at speed 2 with 10 ms blocks, position
    // 3.00 needs 2.98 to 3.04.
    const double windowStart = std::max(note->sourceOffset, position - step);
    const double windowEnd = std::min(last, position + 2 * step);
    if (!(windowEnd > windowStart)) continue;
    const double rate = streamCache->sampleRate(note->source);
    const double firstFrame = std::floor(rate * windowStart);
    const double frameCount = std::ceil(rate * windowEnd) - firstFrame;
    // Checked before the casts, since converting a non-finite double to an integer is undefined.
    if (!std::isfinite(firstFrame) || !std::isfinite(frameCount)) continue;
    const auto first = static_cast<std::int64_t>(firstFrame);
    const auto count = static_cast<std::int64_t>(frameCount);
    if (!streamCache->covers(note->source, note->sourceChannel, first, count)) {
      return StreamShortfall{note->source, note->sourceChannel, std::max<std::int64_t>(first, 0), count, time};
    }
  }
  return std::nullopt;
}

void Engine::reset() {
  track.reset();
  gainStarted = 0;
  blockIndex = 0;
  // This no longer equals summedTime once blocks have run, so advanceTime drops the old carry by
  // itself.
  time = 0.0;
  limiterResult = 0.0;
  activeCount = 0;
  limiterCeiling = 1.0;
  levelPeak = levelLeft = levelRight = 1.0;
  gainState = 0.9;
}

// The blend lasts as long as the mixer's latency; without a positive, finite one no blend is
// opened.
void Engine::startBlend(double at) {
  if (tailAware != 0 && effectsHost != nullptr && std::isfinite(mixerLatency) && mixerLatency > 0) {
    blendStart = at;
    blendEnd = at + mixerLatency;
  }
}

bool Engine::takeResetRequest(std::int32_t lane, ShaderState* laneState) {
  bool due = false;
  const double half = blockDuration / 2;
  std::erase_if(resetRequests, [&](const ResetRequest& request) {
    // Stale requests of all lanes go here, so those of a lane that no longer asks do not pile up.
    if (request.time < time - half) return true;
    if (request.lane != lane) return false;
    if (std::fabs(request.time - time) < half) due = true;
    return true;
  });
  // Without a state the reset is still reported, but the lane adds no dry signal to the blend.
  if (due && laneState != nullptr) blendLanes.push_back(laneState);
  return due;
}

void Engine::blendResetLanes(float* left, float* right, std::int32_t frames) {
  // Also false while both ends are NaN, which is how a closed blend is marked.
  if (!(blendEnd > blendStart)) return;
  frames = std::clamp(frames, 0, options.blockSize);
  std::vector<float>& dryLeft = dryLeft_;
  std::vector<float>& dryRight = dryRight_;
  std::fill(dryLeft.begin(), dryLeft.end(), 0.0f);
  std::fill(dryRight.begin(), dryRight.end(), 0.0f);
  const std::int64_t slot = blockIndex % 3;
  for (ShaderState* state : blendLanes) {
    auto* lane = dynamic_cast<VSTTracker*>(state);
    // A lane that did not run in this block has no input for it, only that of an earlier one.
    if (lane == nullptr || lane->lastBlock != blockIndex) continue;
    const auto& input = lane->inputSlots[static_cast<std::size_t>(slot)];
    const std::int32_t count = std::min<std::int32_t>(frames, static_cast<std::int32_t>(input.left.size()));
    for (std::int32_t i = 0; i < count; ++i) {
      dryLeft[i] += input.left[i];
      dryRight[i] += input.right[i];
    }
  }
  const double span = (blendEnd - blendStart) / 2;
  static const double kFloorAngle = core::jsmath::acos(0.25);
  for (std::int32_t i = 0; i < frames; ++i) {
    const double t = time + static_cast<double>(i) / sampleRateWhole;
    if (t < blendStart || t >= blendEnd) continue;
    const double e = (t - blendStart) / span;
    // The processed signal's share falls from 1 to 0.25 over the first half of the blend and stays
    // there for the second. For a blend from 2.0 to 2.2, t = 2.05 gives e = 0.5 and a share of
    // about 0.79; the dry input makes up the rest.
    const double f = core::jsmath::cos(std::min(e, 1.0) * kFloorAngle);
    left[i] = static_cast<float>((left[i] - dryLeft[i]) * f + dryLeft[i]);
    right[i] = static_cast<float>((right[i] - dryRight[i]) * f + dryRight[i]);
  }
  // The lanes are kept until the blend's last block, because each block sums their dry input anew.
  if (blendEnd <= time + static_cast<double>(frames) / sampleRateWhole) {
    blendStart = blendEnd = NAN;
    blendLanes.clear();
  }
}

bool Engine::isReleased(const SynthBaseEntry* entry) const {
  return releasedBlock == blockIndex &&
         std::find(releasedEntries.begin(), releasedEntries.end(), entry) != releasedEntries.end();
}

double Engine::latencyTail() const {
  if (tailAware != 0 && effectsHost != nullptr && std::isfinite(mixerLatency)) return std::max(mixerLatency, 0.0);
  return 0.0;
}

}  // namespace tessaro::audio_engine::synth
