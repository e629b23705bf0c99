/*
 * Rendering and delivery are two halves joined by the queue pending_: renderUntil adds an entry
 * for each block the engine renders, and deliverPending takes entries off the front once the
 * engine reports them no longer pending. flushPending completes the outstanding work, and methods
 * such as muteChannel and cutNotesFrom call it before they act. Control updates flush only when
 * their time range comes near blocks in flight. setup must come before addNote, and start before
 * renderUntil, which renders nothing while running_ is false.
 */
#include "engine/synth/synth_controller.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/system/log.h"
#include "engine/schedule/beats/lane_step.h"

namespace tessaro::audio_engine::synth {

// The callback starts as a function that does nothing, because deliverPending calls it without a
// check and calling an empty std::function throws.
SynthController::SynthController(const SynthControllerOptions& options)
    : options_(options), recordCallback_([](const std::vector<float>&, const RecordMetaData&) {}) {
  pending_.reserve(32);
}

SynthController::~SynthController() { destroy(); }

void SynthController::releaseEffects() {
  if (!engine_) return;
  try {
    // A host already forgotten has nothing queued left to flush, and must not be called.
    if (engine_->effectsHost != nullptr) engine_->flush();
    deliverPending();
  } catch (...) {
    // Nothing may leave the teardown; what could not be delivered is dropped.
  }
  engine_->releaseEffectsHost();
}

// The desk was built on a reference to the engine, so it goes first. track_ points into the engine
// and is cleared with it.
void SynthController::destroy() {
  if (engine_) {
    releaseEffects();
    dropPending();
    if (track_ != nullptr) track_->reset();
  }
  channels_.reset();
  engine_.reset();
  track_ = nullptr;
  ready_ = false;
}

// Does nothing once an engine is ready. A standard exception from the engine's constructor is
// printed, not passed on, so the caller has to test engine_ afterwards, as setup does. On success
// engine_ and track_ are set together, which is why start may use track_ after testing engine_
// alone.
void SynthController::initEngine(double sampleRate, std::int32_t threads) {
  if (ready_ || initialising_) return;
  initialising_ = true;
  try {
    engine_ = std::make_unique<Engine>(options_.synth);
    sampleRate_ = sampleRate;
    threads_ = threads;
    track_ = &engine_->track;
    ready_ = true;
    initialising_ = false;
  } catch (const std::exception& error) {
    engine_.reset();
    ready_ = false;
    initialising_ = false;
    std::fprintf(stderr, "%s\n", error.what());
  }
}

void SynthController::setup(const StudioChannelsOptions& channelOptions, const std::vector<ControlListEntry>& controls,
                            IStreamCache* streamCache, double sampleRate, std::int32_t threads) {
  sampleRate_ = sampleRate;
  threads_ = threads;
  // These must be written before initEngine: the engine is built from options_.synth, while the
  // arguments of initEngine are merely stored in members.
  options_.synth.sampleRate = sampleRate;
  options_.synth.threads = threads;
  initEngine(sampleRate, threads);
  if (!engine_) return;
  engine_->streamCache = streamCache;
  // Frees the old desk before the new one is built. Assignment alone would construct the second
  // desk while the first still existed on the same engine.
  channels_.reset();
  channels_ = std::make_unique<StudioChannels>(*engine_, channelOptions);
  channels_->setControlsAndLimiter(controls);
  engine_->masterLane = channelOptions.masterChannel;
}

void SynthController::start(RecordCallback callback) {
  // Blocks left from the previous run go to the previous callback, since the new one is installed
  // at the end.
  flushPending();
  running_ = true;
  if (engine_) {
    track_->reset();
    engine_->blockIndex = 0;
    // The first block starts one block after zero: with 2048 frames at 44100 Hz that is about
    // 0.046 s, so renderUntil(0.0) renders nothing.
    engine_->time = engine_->blockDuration;
    engine_->limiterResult = 0.0;
    engine_->activeCount = 0;
    engine_->levelPeak = engine_->levelLeft = engine_->levelRight = 1.0;
  }
  recordCallback_ = std::move(callback);
}

SynthNote* SynthController::addNote(double time, const NoteRecord& record, double releaseTime, double tail) {
  if (!channels_) throw std::logic_error("SynthController.addNote: the controller has no desk (setup)");
  return channels_->addNote(time, record, releaseTime, tail);
}

// Without a mixer for the channel the horizon is 0, and then one of the two tests below holds
// whenever blocks are in flight, so the flush happens.
void SynthController::flushBeforeUpdate(std::int32_t channel, double fromTime, std::int32_t blockCount) {
  if (!engine_) return;
  const std::optional<Engine::PendingRange> range = engine_->pendingRange();
  if (!range) return;
  const double d = engine_->blockDuration;
  const MixerSetup* setup = channels_ ? channels_->mixerFor(channel) : nullptr;
  const double horizon = setup != nullptr && setup->controls != nullptr ? setup->controls->horizonSeconds : 0.0;
  // The first test catches updates close to the newest block in flight, the second those so far
  // ahead that the control ring wraps round to slots near the oldest. With d = 1, oldest 3, newest
  // 6 and a horizon of 1034, an update from 8 flushes, one from 9 does not, and one that ends at
  // 1035 or later does.
  if (fromTime <= range->newest + 2 * d || fromTime + blockCount * d >= range->oldest + horizon - 2 * d) {
    engine_->flush();
    deliverPending();
    dropPending();
  }
}

void SynthController::handleControlUpdates(const schedule::LaneStep& update) {
  flushBeforeUpdate(update.updateLane, update.firstBlockTime, update.blockCount);
  if (!channels_) throw std::logic_error("SynthController.handleControlUpdates: the controller has no desk (setup)");
  channels_->handleReceivedControlUpdates(update);
}

// A mute carries no time that could be compared with the blocks in flight, so it flushes
// unconditionally. The override methods below do the same.
void SynthController::muteChannel(std::int32_t channel, bool muted) {
  flushPending();
  if (channels_) channels_->muteChannel(channel, muted);
}

void SynthController::overrideControl(std::int32_t channel, std::uint32_t control, ControlOverride value) {
  flushPending();
  if (channels_) channels_->overrideControl(channel, control, value);
}

void SynthController::releaseOverride(std::int32_t channel, std::uint32_t control) {
  flushPending();
  if (channels_) channels_->releaseOverride(channel, control);
}

void SynthController::clearChannelState() {
  flushPending();
  if (channels_) channels_->clearChannelState();
}

void SynthController::stopChannel(std::int32_t channel) {
  flushPending();
  if (channels_) channels_->stopChannel(channel);
}

void SynthController::cutNotesFrom(double time) {
  flushPending();
  if (track_ != nullptr) track_->cutFrom(time);
}

std::int32_t SynthController::releaseNotesAt(double time, double tail) {
  flushPending();
  std::int32_t released = 0;
  if (track_ == nullptr) return released;
  for (auto& note : track_->notes) {
    // Both bounds are strict: a note from 1.0 lasting 2.0 is released at 1.5 but not at 1.0 or
    // 3.0. The negated comparisons also skip the note when time is NaN.
    if (note->finished || !(note->start < time) || !(time < note->start + note->duration)) continue;
    note->setRelease(time, tail);
    note->fading = 1;
    ++released;
  }
  return released;
}

void SynthController::setCutTime(double time) {
  flushPending();
  if (engine_) engine_->cutTime = time;
}

void SynthController::setSeekWindow(double time) {
  flushPending();
  // When a condition fails, the earlier seek window stays as it was.
  if (!engine_ || engine_->effectsHost == nullptr || !engine_->hasFiniteLookahead()) return;
  engine_->seekWindow = Engine::SeekWindow{time, time + engine_->lookahead};
}

void SynthController::startBlend(double time) {
  flushPending();
  if (engine_) engine_->startBlend(time);
}

void SynthController::markStateReset(double time) {
  flushPending();
  if (engine_) engine_->markStateReset(time);
}

// Needs an engine. It stops at the first block still pending, even if later ones are complete,
// which keeps delivery in render order.
void SynthController::deliverPending() {
  while (!pending_.empty()) {
    const PendingBlock block = pending_.front();
    if (engine_->isBlockPending(block.blockIndex)) return;
    const std::int32_t savedEmpty = engine_->emptyBlocks;
    // Later blocks may have changed the engine's count since this one was rendered, so the block's
    // own count is put in place while it is delivered and the current one restored afterwards.
    engine_->emptyBlocks = block.emptyBlocks;
    engine_->applyLatencyAt(block.blockIndex);
    const float* output = engine_->takeOutput(block.blockIndex);
    const RecordMetaData metadata{engine_->hostLatency, engine_->mixerLatency};
    const std::int64_t floats = static_cast<std::int64_t>(engine_->options.blockSize) * 2;
    try {
      if (blockSink != nullptr) {
        const BlockSink::Buffer buffer = blockSink->nextBuffer();
        // Counts floats, not frames: 2048 frames make 4096. A sink buffer with less capacity
        // receives just the beginning of the block.
        std::copy_n(output, std::min(floats, buffer.capacity), buffer.data);
        blockSink->commit(BlockCommit{block.blockIndex, block.time, block.timeOffset, metadata});
      } else {
        recorded_.assign(output, output + floats);
        recordCallback_(recorded_, metadata);
      }
    } catch (...) {
      // The block has not been erased yet, so after a failure here it is still at the front and
      // the next delivery offers it again.
      engine_->emptyBlocks = savedEmpty;
      throw;
    }
    engine_->emptyBlocks = savedEmpty;
    // Delivered: it leaves the queue at once, so that a failure with a later block never offers
    // this one again.
    pending_.erase(pending_.begin());
  }
}

// If flushing or delivering throws, dropPending is not reached and the undelivered entries remain,
// which gives the guard in renderUntil something to retry.
void SynthController::flushPending() {
  if (!engine_) return;
  engine_->flush();
  if (!pending_.empty()) deliverPending();
  dropPending();
}

bool SynthController::halt() {
  flushPending();
  if (engine_) {
    engine_->batchingActive = 0;
    engine_->pipelined = 0;
  }
  running_ = false;
  return true;
}

// Renders whole blocks, including one that starts exactly at until. Where blocks last d and the
// time is d, renderUntil(6.5 * d) renders the blocks starting at d to 6d and reports 7d as
// reached.
RenderUntilResult SynthController::renderUntil(double until) {
  RenderUntilResult result;
  if (!engine_) return result;
  Engine& engine = *engine_;
  engine.rendering = 1;
  engine.batchingActive = engine.batchingRequested != 0 && engine.wantsBatching() ? 1 : 0;
  // effectsHost is used without a null check, so batching may become active only while a host is
  // attached.
  engine.pipelined = engine.batchingActive != 0 && engine.effectsHost->hasSplitInitialize() ? 1 : 0;
  // The pool's counters keep running between calls, so the result is a difference: 5 before and 7
  // after reports 2.
  const std::int64_t outOfBuffersBefore = engine.pool.outOfBuffers.load(std::memory_order_relaxed);
  const std::int64_t doubleClaimsBefore = engine.pool.doubleClaims.load(std::memory_order_relaxed);
  auto countClaims = [&] {
    result.outOfBuffers = engine.pool.outOfBuffers.load(std::memory_order_relaxed) - outOfBuffersBefore;
    result.doubleClaims = engine.pool.doubleClaims.load(std::memory_order_relaxed) - doubleClaimsBefore;
    // One line per render, from the counts: nothing is printed while blocks render.
    if (result.outOfBuffers > 0) {
      core::log(core::LogLevel::warning, "Synth is out of buffers: " + std::to_string(result.outOfBuffers) +
                                             " line claims found no room in this render; those chains were silent");
    }
    if (result.doubleClaims > 0) {
      core::log(core::LogLevel::warning,
                "double claim!: " + std::to_string(result.doubleClaims) + " slots were claimed twice in this render");
    }
  };
  try {
    if (until >= engine.time) {
      while (running_) {
        if (!skipSourceCheck) {
          // Checked before the block is rendered, so on a shortfall the engine's time stays at the
          // block that lacks data, and blocks rendered earlier are still delivered below.
          if (std::optional<StreamShortfall> shortfall = engine.checkSources()) {
            result.shortfall = std::move(shortfall);
            break;
          }
        }
        // Read before renderBlock moves the time on. timeOffset is likewise stored per block, so a
        // later change by the owner does not touch blocks already queued.
        const double blockStart = engine.time;
        const std::int64_t index = engine.renderBlock();
        pending_.push_back(PendingBlock{index, engine.emptyBlocks, blockStart, timeOffset});
        deliverPending();
        if (until < engine.time) break;
      }
    }
    // With deferDelivery set, unfinished blocks stay queued after the return, for a later render
    // or flush to deliver.
    if (!deferDelivery) flushPending();
  } catch (...) {
    // The guard: deliver what can be delivered, once; a second failure drops what is left and the
    // first error goes on.
    const std::exception_ptr first = std::current_exception();
    try {
      flushPending();
    } catch (...) {
      dropPending();
    }
    engine.rendering = 0;
    countClaims();
    std::rethrow_exception(first);
  }
  engine.rendering = 0;
  countClaims();
  result.reached = engine.time;
  result.putCount = engine.streamCache != nullptr ? engine.streamCache->putCount() : 0;
  return result;
}

}  // namespace tessaro::audio_engine::synth
