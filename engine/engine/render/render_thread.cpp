// The render thread "tso.render": applies what the rings bring, renders the current render one
// step per turn, and sleeps on the wake counter when a turn found nothing to do. In 'render' mode
// it is the message thread too.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "engine/core/trace/json_members.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/effects/fxrack_host.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/render/render.h"
#include "engine/engine/render/ring_sink.h"
#include "engine/export/synth/synth_session.h"
#include "engine/synth/channels/studio_channels.h"
#include "engine/synth/engine.h"
#include "engine/synth/graph/synth_note.h"
#include "engine/timeline/beats/beat_map.h"

namespace tessaro::audio_engine::engine {
namespace {

// Merges several lambdas into one visitor, so that std::visit picks the handler by the type of the
// command held. There is no catch-all handler in runRenderCommand, so a command type added to the
// variant without its own lambda fails to compile there.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

constexpr std::int32_t kMetronomeChannel = 32;
// The metronome's level is sent as an override of this control, but it is kept in metronomeLevel_
// and not in overrides_. Emptying that list therefore does not lose it, and it has to be sent
// again after each clearChannelState.
constexpr std::uint32_t kVolumeControl = 7;
// A metronome click fades out over this when released.
constexpr double kClickRelease = 0.1;
// Lanes 0 to 17 report their levels and control values.
constexpr std::int32_t kReportedLanes = 18;

// False both when the controller has no channels at all and when this channel has no mixer.
// Callers ask before muting or overriding, because ops and stored state may name channels the
// current session does not have.
bool hasChannel(synth::SynthController& controller, std::int32_t channel) {
  return controller.channels() != nullptr && controller.channels()->mixerFor(channel) != nullptr;
}

// The stream cache's channels 0 to 15 read sources; those above read stretched audio.
constexpr std::int32_t kSourceChannels = 16;

std::uint64_t readMisses(const synth::StreamCache& cache) {
  std::uint64_t sum = 0;
  for (std::uint64_t count : cache.missCounts()) sum += count;
  return sum;
}

}  // namespace

void Engine::Impl::renderLoop() {
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  core::setThreadName("tso.render", "render", {}, core::trace::ThreadKind::Render);
  if (options_.messageThread != kMessageThreadCaller) markMessageThread();
  for (;;) {
    // The counter is read before the rings are looked at. Anything posted after this read changes
    // the counter, so the wait at the end of the turn returns at once instead of sleeping over the
    // new work.
    const std::uint64_t wake = renderWake_.load();
    // Tested once per turn and before anything is popped, so commands still in the rings when the
    // loop quits are not run.
    if (renderQuit_.load() != 0) {
      sink_.reset();
      render_.reset();
      return;
    }
    // The effects host frees no id snapshot from the one adopted here on while this turn reads them.
    if (render_ && render_->live()) {
      if (effects::FxrackHost* host = render_->session->effectsHost()) host->adoptCurrentSnapshot();
    }
    bool worked = false;
    try {
      // Ops are taken ahead of commands, so a StartRender popped in the same turn builds its
      // channel state from the mutes and overrides these ops have just stored.
      while (std::optional<LiveOp> op = liveOps_.pop()) {
        worked = true;
        applyOp(*op);
      }
      deliverPluginOps();
      while (std::optional<RenderCommand> command = renderCommands_.pop()) {
        worked = true;
        try {
          runRenderCommand(*command);
        } catch (...) {
          // A command that threw is handed back just like one that succeeded, so what it owns
          // takes the same way out. The rethrow then ends the render through renderFailed, and
          // commands still queued wait for the next turn.
          handBack(*command);
          throw;
        }
        handBack(*command);
      }
      // A single step per turn lets new ops and commands in between two blocks. A false result
      // means there was nothing to render, and the thread may then sleep.
      if (render_ && render_->session && renderStep()) worked = true;
    } catch (const std::exception& error) {
      renderFailed(error.what());
    } catch (...) {
      renderFailed("an unknown error");
    }
    releasedBuffers_.settle();
    // Returns at once if the counter has moved since the turn began. With 41 read at the top and a
    // post making it 42 while the rings were being drained, wait(41) does not block.
    if (!worked) renderWake_.wait(wake);
  }
}

// Decides where a spent command's memory is freed. A payload with a trivial destructor has nothing
// to free; others go to spentCommands_ while a render exists or a live play is active. Besides the
// commands of renderLoop, it takes ones built here only to carry something away: discarded synth
// objects, replaced control lists and old tables.
void Engine::Impl::handBack(RenderCommand& command) {
  const bool owns = std::visit(
      [](const auto& payload) { return !std::is_trivially_destructible_v<std::decay_t<decltype(payload)>>; },
      command);
  // Outside a play this thread may free: it is then no more than the message thread. A full ring
  // leaves the command to be destroyed here.
  if (owns && (render_ || livePlayActive())) {
    spentCommands_.keep(command);
    return;
  }
  // A task may have been an export, whose render is not over for the application until its
  // caller sends the result: the task's state is freed elsewhere.
  if (auto* task = std::get_if<detail::Task>(&command); task != nullptr && task->task.valid()) {
    // A packaged_task that has run still holds its shared state and counts as valid. Only one that
    // was moved out or kept elsewhere has none, and then there is nothing left to pass on.
    freeLater(std::make_unique<synth::DiscardedThing<std::packaged_task<void()>>>(std::move(task->task)));
  }
}

// Each setting is stored in the engine's members even when no live render exists, and is passed to
// the controller only when one does. The stored copy is what apply replays into the next live
// render.
void Engine::Impl::applyOp(const LiveOp& op) {
  synth::SynthController* live = render_ && render_->live() ? &render_->session->controller() : nullptr;
  switch (op.kind) {
    case LiveOp::kPlayStarts:
      automaticVolume_ = op.firstByte() != 0;
      // A new play drops the stored overrides but leaves muteBits_ as they are. The metronome
      // level follows clearChannelState, since sending it earlier would let the clearing undo it.
      overrideCount_ = 0;
      if (live != nullptr) {
        live->flushPending();
        live->engine()->autoGain = automaticVolume_ ? 1 : 0;
        live->clearChannelState();
        if (metronomeSet_ && hasChannel(*live, kMetronomeChannel)) {
          live->overrideControl(kMetronomeChannel, kVolumeControl, synth::ControlOverride{metronomeLevel_});
        }
      }
      break;
    case LiveOp::kChannelMute: {
      const std::int32_t channel = op.first();
      // muteBits_ has one bit per channel, and a shift by a negative count or by 64 and more is
      // undefined, so other channels are ignored. Muting channel 3 sets the bit of value 8, and
      // unmuting it clears that bit alone.
      if (channel < 0 || channel > 63) break;
      const bool muted = op.second() != 0;
      muteBits_ = muted ? muteBits_ | (1ull << channel) : muteBits_ & ~(1ull << channel);
      if (live != nullptr && hasChannel(*live, channel)) live->muteChannel(channel, muted);
      break;
    }
    case LiveOp::kAutomaticVolume:
      automaticVolume_ = op.firstByte() != 0;
      if (live != nullptr) {
        live->flushPending();
        live->engine()->autoGain = automaticVolume_ ? 1 : 0;
      }
      break;
    case LiveOp::kOverride: {
      const Override entry{op.first(), op.second(), op.wordValue(1)};
      // Finds the entry with the same channel and control, or stops at overrideCount_. With two
      // entries and a new pair, index ends at 2, the count becomes 3 and slot 2 is filled; a known
      // pair is overwritten in place. When the list is full, a new override still reaches the live
      // controller but is not remembered for a later render.
      std::uint64_t index = 0;
      while (index < overrideCount_ &&
             (overrides_[index].channel != entry.channel || overrides_[index].control != entry.control)) {
        ++index;
      }
      if (index == overrideCount_ && overrideCount_ < overrides_.size()) ++overrideCount_;
      if (index < overrides_.size()) overrides_[index] = entry;
      if (live != nullptr && hasChannel(*live, entry.channel)) {
        live->overrideControl(entry.channel, static_cast<std::uint32_t>(entry.control),
                              synth::ControlOverride{entry.value});
      }
      break;
    }
    case LiveOp::kRelease: {
      const std::int32_t channel = op.first();
      const std::int32_t control = op.second();
      // Compacts the list in place and keeps its order. Since kept never passes index, no entry is
      // overwritten before it is read: releasing B out of A, B, C moves C to slot 1 and leaves a
      // count of 2.
      std::uint64_t kept = 0;
      for (std::uint64_t index = 0; index < overrideCount_; ++index) {
        if (overrides_[index].channel != channel || overrides_[index].control != control) {
          overrides_[kept++] = overrides_[index];
        }
      }
      overrideCount_ = kept;
      if (live != nullptr && hasChannel(*live, channel)) {
        live->releaseOverride(channel, static_cast<std::uint32_t>(control));
      }
      break;
    }
    case LiveOp::kMetronomeLevel:
      metronomeLevel_ = op.wordValue(0);
      // Until a level has been given, no override is sent for the metronome and its channel keeps
      // the level it has.
      metronomeSet_ = true;
      if (live != nullptr && hasChannel(*live, kMetronomeChannel)) {
        live->overrideControl(kMetronomeChannel, kVolumeControl, synth::ControlOverride{metronomeLevel_});
      }
      break;
    case LiveOp::kPluginOp:
      takePluginOp(op.operation());
      break;
    default:
      break;
  }
}

// Ends the render before, wires the new session to this thread and installs it. The sink keeps a
// reference to the Render, which stays valid when render_ takes ownership at the end because the
// object itself does not move on the heap.
void Engine::Impl::apply(detail::StartRender& start) {
  endRender();
  auto render = std::make_unique<Render>();
  render->session = std::move(start.session);
  render->beatMap = start.beatMap;
  render->kind = start.kind;
  render->anchorId = start.anchorId;
  render->start = start.start;
  render->segmentKey = start.segmentKey;
  render->horizon = start.horizon;
  // What the stream cache and the synth let go of is freed off this thread.
  render->session->streamCache().setRecycler(
      [this](synth::StreamCache::SharedPlane buffer) { releasedBuffers_.release(std::move(buffer)); });
  // Things the synth discards are wrapped as a Discard command, whose handler does nothing, and go
  // through handBack. That gives them the same choice of where to be freed as a spent command.
  const synth::DiscardSink discards = [this](std::unique_ptr<synth::Discarded> thing) {
    RenderCommand spent{detail::Discard{std::move(thing)}};
    handBack(spent);
  };
  render->session->streamCache().setDiscards(discards);
  synth::SynthController& controller = render->session->controller();
  controller.engine()->discards = discards;
  controller.timeOffset = start.planOffset;
  controller.deferDelivery = true;
  sink_ = std::make_unique<RingSink>(*this, *render);
  controller.blockSink = sink_.get();
  // Only a render of kind 0 takes over the automatic volume, mutes, overrides and metronome level.
  // Any other kind runs with what its session brought along, so settings made during listening do
  // not get into it.
  if (render->kind == 0) {
    controller.flushPending();
    controller.engine()->autoGain = automaticVolume_ ? 1 : 0;
    for (std::int32_t channel = 0; channel < 64; ++channel) {
      if ((muteBits_ & (1ull << channel)) != 0 && hasChannel(controller, channel)) {
        controller.muteChannel(channel, true);
      }
    }
    for (std::uint64_t index = 0; index < overrideCount_; ++index) {
      const Override& entry = overrides_[index];
      if (hasChannel(controller, entry.channel)) {
        controller.overrideControl(entry.channel, static_cast<std::uint32_t>(entry.control),
                                   synth::ControlOverride{entry.value});
      }
    }
    if (metronomeSet_ && hasChannel(controller, kMetronomeChannel)) {
      controller.overrideControl(kMetronomeChannel, kVolumeControl, synth::ControlOverride{metronomeLevel_});
    }
  }
  if (render->keepsHeld()) render->held = std::make_unique<HeldEntries>(heldDrops_);
  // These values describe one render: producerWaits_ is reported as the ring overruns, and
  // renderedUpTo_ starts from the new session's clock so that it does not show the position of the
  // render before.
  producerWaits_.store(0);
  renderWaitsForAudio_.store(false);
  renderedUpTo_.store(controller.engine()->time);
  render_ = std::move(render);
}

// Makes one step of progress and tells renderLoop whether to turn again at once. Kind 1 renders up
// to a requested target and acknowledges it; otherwise one step aims at one block, as long as the
// output ring, the end and the horizon leave room. Needs render_ with a session.
bool Engine::Impl::renderStep() {
  Render& render = *render_;
  synth::SynthController& controller = render.session->controller();
  synth::Engine& synthEngine = *controller.engine();
  if (render.kind == 1) {
    // Ticket 0 means that no RenderTo is outstanding. A target that lies behind the clock renders
    // nothing but is still acknowledged. If renderUntil throws, the ticket is still set, and
    // renderFailed acknowledges it so that the waiting caller is released.
    if (render.ticket == 0) return false;
    if (render.target >= synthEngine.time) controller.renderUntil(render.target);
    renderedUpTo_.store(synthEngine.time);
    const std::uint64_t ticket = render.ticket;
    render.ticket = 0;
    acknowledge(ticket);
  } else {
    const double now = synthEngine.time;
    if (now > render.end) return false;
    if (outputRing_.queued() >= outputRing_.fillTarget().current.load()) return false;
    // Before the horizon holds the block back, so that a wait for the feeds is timed with it.
    if (options_.live.renderHook) options_.live.renderHook();
    // The whole block has to lie before the horizon, with 1e-6 s allowed for rounding. At 10.00
    // with blocks of 0.02 and a horizon of 10.01, the block would end at 10.02, so the step waits
    // for a later horizon.
    if (now + synthEngine.blockDuration > render.horizon + 1e-6) return false;
    // beatTimes is a ring with one writer count and two reader counts, which only its modulo turns
    // into slots. This reader applies the time offset and control table before the block is
    // rendered; the sink's reader applies the anchor, segment and beat map when the block is
    // committed.
    while (render.stepReader < render.writer &&
           render.beatTimes[render.stepReader % Render::kBeatTimes].time <= now + 1e-6) {
      const Render::BeatTimeEntry& entry = render.beatTimes[render.stepReader % Render::kBeatTimes];
      controller.timeOffset = entry.planOffset;
      if (entry.controlTable != nullptr) {
        // The entry only points at its table, while applyControlTable takes ownership, so it is
        // given a copy.
        applyControlTable(std::make_unique<exporter::ControlTable>(*entry.controlTable));
      }
      ++render.stepReader;
    }
    const auto began = std::chrono::steady_clock::now();
    const synth::RenderUntilResult rendered = controller.renderUntil(now);
    // A shortfall alone is not a reason to wait: if the clock has moved on, a block was rendered
    // in spite of it. Only a shortfall with the clock still at now means that nothing came out.
    const bool waitsForAudio = rendered.shortfall && synthEngine.time == now;
    // Attempts that ended waiting for audio are left out, since they would distort the mean and
    // deviation of the block times.
    if (!waitsForAudio) {
      renderTiming_.account(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    // The pool's workers need not spin for the next block while the ring is being filled or waited on.
    core::stopPoolSpinning();
    if (waitsForAudio) {
      // The block's audio is not in the cache yet. Turning again at once would only keep a core from
      // the threads that bring it: the thread sleeps until a command comes (the feed's puts among
      // them), the device takes a block, or the play is stopped.
      if (!renderWaitsForAudio_.exchange(true)) {
        renderProgress_.fetch_add(1);
        renderProgress_.notify_all();
      }
      return false;
    }
    renderWaitsForAudio_.store(false);
    renderedUpTo_.store(synthEngine.time);
  }
  renderProgress_.fetch_add(1);
  renderProgress_.notify_all();
  return true;
}

// Waits for room in the output ring and returns the slot to fill, or null when the play is
// interrupted or the thread is to quit. The counter is read before the ring is tested, as in
// renderLoop, so a slot freed in between is not slept over. It runs inside a step or a command, so
// the command rings are not drained while it waits.
AudioBlock* Engine::Impl::acquireSlot() {
  for (;;) {
    const std::uint64_t wake = renderWake_.load();
    if (!outputRing_.full()) return &outputRing_.slot(outputRing_.writeIndex());
    if (interrupted() || renderQuit_.load() != 0) return nullptr;
    // Counts sleeps and not blocks: one block may add several when the thread is woken while the
    // ring is still full.
    producerWaits_.fetch_add(1);
    renderWake_.wait(wake);
  }
}

// Advancing the write index hands the slot to the reader, so samples and metadata must be complete
// before this is called.
void Engine::Impl::publishBlock() {
  const std::uint64_t written = outputRing_.advanceWrite();
  if (options_.events != nullptr) options_.events->blockRendered(outputRing_.slotCount(), written);
}

// Queues one silent block whose end flag tells the reader that the play is over. It repeats the
// metadata of the last committed block, with the next sequence number, and so has to run before
// endRender drops the sink and the render. If the wait for a slot is interrupted, no marker is
// written.
void Engine::Impl::writeEndMarker() {
  AudioBlock* slot = acquireSlot();
  if (slot == nullptr) return;
  std::memset(slot->samples, 0, sizeof slot->samples);
  slot->meta = sink_ ? sink_->lastMetadata() : BlockMetadata{};
  slot->meta.sequence = render_->blockCount;
  slot->meta.endFlag = 1;
  publishBlock();
}

synth::BlockSink::Buffer Engine::Impl::RingSink::nextBuffer() {
  current_ = engine_.acquireSlot();
  // The synth needs somewhere to write even when no slot is to be had. What it renders into the
  // scratch block is dropped by commit.
  if (current_ == nullptr) current_ = &scratch_;
  return Buffer{current_->samples, kBlockFrames * 2};
}

void Engine::Impl::RingSink::commit(const synth::BlockCommit& commit) {
  AudioBlock* slot = current_;
  // Cleared first, so that a commit without a nextBuffer before it does nothing.
  current_ = nullptr;
  if (slot == nullptr || slot == &scratch_) return;
  // Takes the beat entries that are due by the start of this block, so that its metadata names the
  // anchor, segment and beat map valid from there. This happens at commit and not in renderStep
  // because the metadata must fit the block being delivered. Zero or null in an entry means that
  // the current value stays.
  while (render_.sinkReader < render_.writer &&
         render_.beatTimes[render_.sinkReader % Render::kBeatTimes].time <= commit.time + 1e-6) {
    const Render::BeatTimeEntry& entry = render_.beatTimes[render_.sinkReader % Render::kBeatTimes];
    if (entry.anchorId != 0) render_.anchorId = entry.anchorId;
    if (entry.segmentKey != 0) render_.segmentKey = entry.segmentKey;
    if (entry.beatMap != nullptr) render_.beatMap = entry.beatMap;
    // A switch that cuts short: the device skips what is queued before this block and crossfades.
    if (entry.cut != 0) engine_.outputRing().flush(true);
    ++render_.sinkReader;
  }
  // Blocks before the render's start are rendered but not delivered. With a start of 8.0, the
  // block at 7.98 is dropped and the one at 8.0 goes out. The write index does not move, so the
  // next block gets the same slot again, and sequence numbers count delivered blocks only.
  if (render_.start - 1e-6 > commit.time) return;
  BlockMetadata& meta = slot->meta;
  meta.sequence = render_.blockCount++;
  meta.anchorId = render_.anchorId;
  meta.time = commit.time;
  meta.planOffset = commit.timeOffset;
  // The block's time without the plan offset it was rendered with: 12.5 with an offset of 10 gives
  // 2.5.
  meta.mixTime = commit.time - commit.timeOffset;
  const double planOffset = render_.kind == 0 ? commit.timeOffset : render_.session->controller().timeOffset;
  meta.beat = render_.beatMap != nullptr ? render_.beatMap->beatAt(commit.time - planOffset) : 0.0;
  // Already seconds; a master latency of -1 says that no effects host has told one yet.
  meta.masterLatency = commit.metadata.hostLatency;
  meta.mixerLatency = commit.metadata.mixerLatency;
  meta.endFlag = 0;
  meta.readMisses = readMisses(render_.session->streamCache());
  meta.segmentKey = render_.segmentKey;
  engine_.publishBlockStatistics(meta);
  // Asked before publishBlock, so the count is of the blocks queued ahead of this one.
  engine_.watchCommitted(meta.anchorId, engine_.outputRing().queued());
  last_ = meta;
  engine_.publishBlock();
}

// Starts from the figures last published, so fields not set here survive and renderCount goes on
// across renders. Called from commit, while render_ and its session are in place.
void Engine::Impl::publishBlockStatistics(const BlockMetadata& meta) {
  EngineStatistics statistics = statistics_.read();
  ++statistics.renderCount;
  statistics.lastBlock = meta;
  const synth::StreamCache::MissCounts misses = render_->session->streamCache().missCounts();
  statistics.coverageMisses = 0;
  statistics.sourceReadMisses = 0;
  // The counters are the cache's own running totals, so the sums start from zero each time instead
  // of being added to the old ones. With 5 misses on a source channel and 3 on one above, coverage
  // is 8, source 5 and stretched 3.
  for (std::int32_t channel = 0; channel < synth::StreamCache::kMissCounters; ++channel) {
    statistics.coverageMisses += misses[static_cast<std::size_t>(channel)];
    if (channel < kSourceChannels) statistics.sourceReadMisses += misses[static_cast<std::size_t>(channel)];
  }
  statistics.stretchedReadMisses = statistics.coverageMisses - statistics.sourceReadMisses;
  statistics.ringOverruns = producerWaits_.load();
  const synth::StudioChannels* channels = render_->session->controller().channels();
  if (channels != nullptr) {
    const std::array<double, 4> levels = channels->masterLevels();
    for (std::size_t i = 0; i < levels.size(); ++i) statistics.masterLevels[i] = static_cast<float>(levels[i]);
    const auto lanes = static_cast<std::int32_t>(statistics.laneLevels.size());
    for (std::int32_t lane = 0; lane < lanes; ++lane) {
      LaneLevel& entry = statistics.laneLevels[static_cast<std::size_t>(lane)];
      // Reset before the test below, so that a lane without a channel reports zeros and not the
      // levels of an earlier block.
      entry = LaneLevel{lane, {}};
      synth::StudioChannels::ChannelLevels channel;
      if (lane >= channels->trackChannels() || !channels->channelLevels(lane, channel)) continue;
      entry.levels[0] = channel.peak;
      entry.levels[1] = static_cast<float>(channel.compressorReductionGain);
      entry.levels[2] = static_cast<float>(channel.compressorOutputGain);
    }
  }
  const RenderTiming::Figures& timing = renderTiming_.published();
  statistics.meanMs = timing.mean;
  statistics.maxMs = timing.maximum;
  statistics.deviationMs = timing.deviation;
  statistics.blocks = timing.blocks;
  if (const synth::Engine* synthEngine = render_->session->controller().engine()) {
    statistics.missedNoteStarts =
        static_cast<std::uint64_t>(std::max<std::int64_t>(synthEngine->missedStarts.load(), 0));
    statistics.worstNoteLatenessMs = synthEngine->worstLateness;
    statistics.fromTimeAdjustments =
        static_cast<std::uint64_t>(std::max<std::int64_t>(synthEngine->lateControlUpdates.load(), 0));
  }
  statistics_.publish(statistics);
  ControlValues values;
  // Carries the same count as the statistics published just before, which lets a reader match the
  // two.
  values.header = statistics.renderCount;
  if (channels != nullptr) {
    const auto append = [&values](std::int32_t lane) {
      return [&values, lane](std::uint32_t control, double value) {
        // Values beyond the capacity are dropped. The master is appended last, so its values are
        // the first to be lost.
        if (values.count >= ControlValues::kCapacity) return;
        values.entries[values.count++] = ControlValue{lane, static_cast<std::int32_t>(control),
                                                      static_cast<float>(value)};
      };
    };
    const std::int32_t master = channels->masterChannel();
    const std::int32_t lanes = std::min<std::int32_t>(kReportedLanes, channels->trackChannels());
    for (std::int32_t lane = 0; lane < lanes; ++lane) {
      // The master is left out here and added after the loop, so it is reported once whether or
      // not its number is among the reported lanes.
      if (lane != master) channels->forEachControlValue(lane, append(lane));
    }
    channels->forEachControlValue(master, append(master));
  }
  controlValues_.publish(values);
}

// Carries out one command on the render thread. Commands may arrive after their render has ended,
// so the handlers test for a render and do nothing without one. Those that carry an id or ticket
// acknowledge it even then, because a caller may be waiting for it.
void Engine::Impl::runRenderCommand(RenderCommand& command) {
  auto liveHook = [this] {
    if (render_ && render_->live() && options_.live.syncHook) options_.live.syncHook();
  };
  std::visit(Overloaded{
                 [this](detail::StartRender& start) {
                   // Lets a failure of the new render be reported again; renderFailed stays silent
                   // once this is set.
                   renderStopped_ = false;
                   apply(start);
                 },
                 [this](detail::Note& note) {
                   if (!render_ || !render_->session) return;
                   synth::SynthNote* voice = render_->session->controller().addNote(
                       note.time, note.note, note.releaseTime, note.releaseLength);
                   // The slot ties the voice to what it was posted for: cutSlot and rePrime later
                   // select voices by it.
                   if (voice != nullptr) voice->slot = note.slot;
                   if (render_->held) {
                     // The held copy takes the note by move, so it must come after addNote has
                     // read it.
                     render_->held->holdNote(
                         exporter::PendingNote{note.time, std::move(note.note), note.releaseTime, note.releaseLength},
                         note.slot, render_->session->controller().engine()->time);
                   }
                 },
                 [this](detail::SlotCut& cut) {
                   if (render_ && render_->session) cutSlot(cut.slot, cut.time, cut.fade);
                 },
                 [this](detail::ControlUpdate& update) {
                   if (!render_ || !render_->session) return;
                   synth::SynthController& controller = render_->session->controller();
                   controller.handleControlUpdates(update.update);
                   if (render_->held) {
                     render_->held->holdControlUpdate(std::move(update.update), controller.engine()->time,
                                                      controller.engine()->blockDuration);
                   }
                 },
                 [this](detail::CachePutPlanes& put) {
                   if (!render_ || !render_->session) return;
                   synth::StereoSpan span{put.left.data(), put.right.data(), put.frames};
                   render_->session->streamCache().putCopy(span, put.key, put.channel,
                                                           static_cast<std::int64_t>(put.start),
                                                           static_cast<std::int64_t>(put.frames), 0);
                 },
                 [this](detail::CachePutShared& put) {
                   if (!render_ || !render_->session) return;
                   render_->session->streamCache().putShared(put.left, put.right, put.key, put.channel,
                                                             static_cast<std::int64_t>(put.start),
                                                             static_cast<std::int64_t>(put.frames), 0);
                 },
                 [this](detail::CacheSetSampleRate& set) {
                   if (!render_ || !render_->session) return;
                   render_->session->streamCache().setSampleRate(set.key, set.rate);
                 },
                 [this](detail::CacheSetChannelValue& set) {
                   if (!render_ || !render_->session) return;
                   render_->session->streamCache().setDuration(set.key, set.channel, set.value);
                 },
                 [this](detail::CacheAddChannel& add) {
                   if (!render_ || !render_->session) return;
                   render_->session->streamCache().resetChannel(add.key, add.channel);
                 },
                 [this](detail::CacheWake& wake) {
                   if (!render_ || !render_->session) return;
                   synth::StreamCache& cache = render_->session->streamCache();
                   const auto start = static_cast<std::int64_t>(wake.token);
                   if (wake.drop) {
                     cache.dropBlocks(wake.key, wake.channel, start);
                   } else {
                     cache.releaseBlocks(wake.key, wake.channel, start);
                   }
                 },
                 [this](detail::CachePromoteBackup& promote) {
                   if (!render_ || !render_->session) return;
                   render_->session->streamCache().moveToBackup(promote.key, promote.channel);
                 },
                 [this](detail::BeatTime& beat) {
                   if (!render_ || !render_->session) return;
                   // A play time of minus infinity means at once. A full ring is treated the same
                   // way, so the new offset is not lost but takes effect early. Queued entries
                   // carry zeros and nulls, so only the offset changes when they fall due.
                   if (std::isinf(beat.playTime) && beat.playTime < 0) {
                     render_->session->controller().timeOffset = beat.planOffset;
                   } else if (render_->beatTimesFull()) {
                     render_->session->controller().timeOffset = beat.planOffset;
                   } else {
                     render_->beatTimes[render_->writer++ % Render::kBeatTimes] =
                         Render::BeatTimeEntry{beat.playTime, beat.planOffset, 0, 0, 0, nullptr, nullptr};
                   }
                 },
                 [this](detail::Horizon& horizon) {
                   if (render_) render_->horizon = horizon.time;
                 },
                 [this](detail::Fence& fence) {
                   if (render_ && render_->session) {
                     const double now = render_->session->controller().engine()->time;
                     // Pulling the horizon back to the clock keeps a live render from starting
                     // another block until a Horizon command moves it on. Whoever waits for the
                     // fence then knows that renderedUpTo_ stands still.
                     render_->horizon = now;
                     renderedUpTo_.store(now);
                   }
                   acknowledge(fence.id);
                 },
                 [this](detail::SegmentEnd& end) {
                   if (render_ && render_->session) queueSwitch(end.record);
                 },
                 [this](detail::MetronomeOff&) {
                   if (!render_ || !render_->session) return;
                   synth::SynthController& controller = render_->session->controller();
                   controller.flushPending();
                   synth::Engine& synthEngine = *controller.engine();
                   for (const auto& voice : synthEngine.track.notes) {
                     const bool sounding = voice->channel == kMetronomeChannel && !voice->finished;
                     // Clicks that have already ended are skipped; the others fade from the
                     // current time.
                     if (!sounding || voice->end < synthEngine.time) continue;
                     voice->setRelease(synthEngine.time, kClickRelease);
                   }
                 },
                 [this](detail::RenderTo& to) {
                   // Only noted here: the following renderStep does the rendering and acknowledges
                   // the ticket. Without a render of kind 1 nobody would do so, hence the
                   // immediate answer.
                   if (render_ && render_->session && render_->kind == 1) {
                     render_->target = to.target;
                     render_->ticket = to.ticket;
                   } else {
                     acknowledge(to.ticket);
                   }
                 },
                 [this](detail::RenderEnd& end) {
                   if (render_) render_->end = end.time;
                 },
                 [this, &liveHook](detail::Sync& sync) {
                   liveHook();
                   if (render_ && render_->session) render_->session->controller().flushPending();
                   acknowledge(sync.id);
                 },
                 [this, &liveHook](detail::EndLive& end) {
                   liveHook();
                   try {
                     if (render_ && render_->session) {
                       render_->session->controller().halt();
                       writeEndMarker();
                     }
                   } catch (...) {
                     // renderFailed knows of the render's ticket but not of this id, so it is
                     // acknowledged before the exception goes on. Otherwise a caller waiting for
                     // the end would never be released.
                     acknowledge(end.id);
                     throw;
                   }
                   endRender();
                   acknowledge(end.id);
                 },
                 [this, &liveHook](detail::StopRender& stop) {
                   // Unlike EndLive, this stops without an end marker, so it does not wait for
                   // room in the output ring.
                   liveHook();
                   if (render_ && render_->session) {
                     render_->session->controller().flushPending();
                     render_->session->controller().halt();
                   }
                   endRender();
                   acknowledge(stop.id);
                 },
                 // A task already run or without a state is a future error.
                 [](detail::Task& task) { task.task(); },
                 [this](detail::SeekReset&) {
                   overrideCount_ = 0;
                   if (!render_ || !render_->session) return;
                   synth::SynthController& controller = render_->session->controller();
                   controller.clearChannelState();
                   if (metronomeSet_ && hasChannel(controller, kMetronomeChannel)) {
                     controller.overrideControl(kMetronomeChannel, kVolumeControl,
                                                synth::ControlOverride{metronomeLevel_});
                   }
                 },
                 [this](detail::ControlTableCommand& command) {
                   if (render_ && render_->session && command.table) applyControlTable(std::move(command.table));
                 },
                 [this](detail::CutFrom& cut) {
                   if (render_ && render_->session) render_->session->controller().cutNotesFrom(cut.time);
                 },
                 [this](detail::RePrime& prime) {
                   if (render_ && render_->held) rePrime(prime.time, prime.slot);
                 },
                 [](detail::Discard&) {},
             },
             command);
}

// Primes the lanes of a slot's held notes for a start at the given time. It gathers the notes that
// reach into the span from one lookahead before that time to one block after it, leaves out lanes
// that other slots are using, and has the session prime the rest in one go. Needs held entries,
// which its caller checks.
void Engine::Impl::rePrime(double time, std::int32_t slot) {
  Render& render = *render_;
  synth::SynthController& controller = render.session->controller();
  synth::Engine& synthEngine = *controller.engine();
  // Without a finite lookahead there is no bounded span to prime from.
  if (!synthEngine.hasFiniteLookahead()) return;
  const double lookahead = synthEngine.lookahead;
  const double block = synthEngine.blockDuration;
  // A lane that another slot's voice still sounds on around the time is left as it is.
  const auto soundsElsewhere = [&](std::int32_t lane) {
    const double tail = synthEngine.tailAware != 0 ? synthEngine.latencyTail() : 0.0;
    for (const auto& voice : synthEngine.track.notes) {
      if (voice->finished || static_cast<std::int32_t>(voice->channel) != lane || voice->slot == slot) continue;
      // The voice's start is widened by three blocks and its end by the latency tail. With blocks
      // of 0.02 and a time of 10, a voice starting at 10.07 counts as sounding, since 10.01 is not
      // after 10.02.
      if (voice->start - 3 * block <= time + block && time - block <= voice->end + tail) return true;
    }
    return false;
  };
  // The lists have room for every held note: filling them allocates nothing.
  std::vector<std::int32_t>& lanes = render.held->primeLanes;
  std::vector<const exporter::PendingNote*>& notes = render.held->primeNotes;
  lanes.clear();
  notes.clear();
  for (const HeldEntries::Note& held : render.held->notes()) {
    if (held.slot != slot) continue;
    const exporter::PendingNote& note = held.note;
    // A negative release time marks a note without a known end. Infinity keeps the test below from
    // dropping it, however early it began.
    const double end = note.releaseTime < 0 ? std::numeric_limits<double>::infinity()
                                            : note.releaseTime + note.releaseLength;
    if (note.time > time + block || end < time - lookahead) continue;
    const std::int32_t lane = note.note.channel;
    // The scan over all voices is needed only until a lane has been accepted; later notes on it go
    // straight into the list. A note on a rejected lane is left out with its lane.
    if (std::find(lanes.begin(), lanes.end(), lane) == lanes.end()) {
      if (soundsElsewhere(lane)) continue;
      lanes.push_back(lane);
    }
    // Points into the held list, so that list must not change before primeLanes has read the
    // notes.
    notes.push_back(&note);
  }
  if (lanes.empty()) return;
  controller.flushPending();
  const auto began = std::chrono::steady_clock::now();
  synth::ReplacedControls replaced;
  const std::int32_t primed = render.session->primeLanes(time, lookahead, lanes, notes, render.held->controlUpdates(),
                                                         render.controlTable.get(), replaced);
  // The primer's old lists and lane tables go back as a table's do, to be freed off this thread.
  if (!replaced.lists.empty()) {
    RenderCommand spent{detail::ControlTableCommand{nullptr, std::move(replaced)}};
    handBack(spent);
  }
  if (primed <= 0) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const std::int32_t lane : lanes) synthEngine.markLanePrimed(lane, time);
  liveCounters_.primedBatches.fetch_add(1);
  liveCounters_.primedLanes.fetch_add(lanes.size());
  primingSeconds_.store(primingSeconds_.load() + seconds);
  // The instant's args are built only while a recording runs, which stores its events anyway.
  if (core::trace::recording()) {
    std::string args;
    core::appendJsonInteger(args, "lanes", static_cast<std::int64_t>(lanes.size()));
    core::appendJsonNumber(args, "ms", seconds * 1000.0);
    core::trace::instant("lanes primed", std::move(args));
  }
}

// Prepares the change to the successor segment: cuts the notes it replaces, removes beat entries
// it makes obsolete, and queues one entry that both readers of beatTimes apply when the switch
// time comes.
void Engine::Impl::queueSwitch(const SwitchRecord& record) {
  Render& render = *render_;
  synth::SynthController& controller = render.session->controller();
  controller.cutNotesFrom(record.successorEarliestStart);
  // A switch in mid-play cannot wait for the old notes to end, so they are released from the
  // switch time, over 0.5.
  if (record.cutShort != 0 || record.late != 0) {
    controller.releaseNotesAt(record.switchTime, 0.5);
    controller.setCutTime(record.switchTime);
  }
  if (record.seek != 0) controller.setSeekWindow(record.switchTime);
  const exporter::ControlTable* taken = nullptr;
  // Entries are taken back only down to the reader that is further ahead, so writer never falls
  // below either reader's count.
  const std::uint64_t laterReader = std::max(render.stepReader, render.sinkReader);
  while (render.writer > laterReader &&
         render.beatTimes[(render.writer - 1) % Render::kBeatTimes].time >= record.switchTime - 1e-6) {
    const Render::BeatTimeEntry& newest = render.beatTimes[(render.writer - 1) % Render::kBeatTimes];
    // Walking back from the newest entry, this keeps the latest control table that is not null, so
    // a table queued with a removed entry still comes into force. With entries at 8, 12 and 16 and
    // a switch at 12, those at 16 and 12 go and the one at 8 stays.
    if (taken == nullptr) taken = newest.controlTable;
    --render.writer;
  }
  const exporter::ControlTable* table = record.controlTable != nullptr ? record.controlTable : taken;
  // With no room to queue the switch, its offset, anchor, segment, beat map and table take effect
  // immediately instead of at the switch time.
  if (render.beatTimesFull()) {
    controller.timeOffset = record.successorPlanOffset;
    render.anchorId = record.successorAnchorId;
    render.segmentKey = record.successorSegmentKey;
    if (record.successorBeatMap != nullptr) render.beatMap = record.successorBeatMap;
    if (table != nullptr) applyControlTable(std::make_unique<exporter::ControlTable>(*table));
    return;
  }
  render.beatTimes[render.writer++ % Render::kBeatTimes] =
      Render::BeatTimeEntry{record.switchTime,          record.successorPlanOffset, record.successorAnchorId,
                            record.cutShort,            record.successorSegmentKey, record.successorBeatMap,
                            table};
}

// Gives the channels a new set of controls and carries the stored overrides over to it. The render
// keeps the table, since rePrime needs it later. Needs a session whose controller has channels.
void Engine::Impl::applyControlTable(std::unique_ptr<exporter::ControlTable> table) {
  synth::SynthController& controller = render_->session->controller();
  synth::ReplacedControls replaced = controller.channels()->setControls(table->entries);
  if (render_->live()) {
    // An empty result means that the table does not mention the control and its override stays as
    // it is. A result of 0 means that the control is gone and its override is dropped.
    const auto renumbered = [&table](std::int32_t control) -> std::optional<std::int32_t> {
      for (const auto& [from, to] : table->renumbered) {
        if (from == control) return to;
      }
      return std::nullopt;
    };
    std::uint64_t kept = 0;
    for (std::uint64_t index = 0; index < overrideCount_; ++index) {
      Override entry = overrides_[index];
      const std::optional<std::int32_t> next = renumbered(entry.control);
      // The old number is released before the value is set under the new one. If 21 becomes 24,
      // the override on 21 is lifted and the same value is then put on 24.
      if (next && *next != entry.control && hasChannel(controller, entry.channel)) {
        controller.releaseOverride(entry.channel, static_cast<std::uint32_t>(entry.control));
      }
      if (next && *next == 0) continue;
      if (next && *next != entry.control) {
        entry.control = *next;
        if (hasChannel(controller, entry.channel)) {
          controller.overrideControl(entry.channel, static_cast<std::uint32_t>(entry.control),
                                     synth::ControlOverride{entry.value});
        }
      }
      overrides_[kept++] = entry;
    }
    overrideCount_ = kept;
  }
  // The table replaced goes back with the channels' old lists, to be freed off this thread.
  RenderCommand spent{detail::ControlTableCommand{std::move(render_->controlTable), std::move(replaced)}};
  handBack(spent);
  render_->controlTable = std::move(table);
}

// Silences the voices of one slot from a given time, or from now if that time has passed: with the
// clock at 5 and a time of 4, the cut is at 5. How a voice ends depends on where the cut falls in
// it.
void Engine::Impl::cutSlot(std::int32_t slot, double time, double fade) {
  synth::SynthController& controller = render_->session->controller();
  controller.flushPending();
  synth::Engine& synthEngine = *controller.engine();
  const double t = std::max(synthEngine.time, time);
  for (const auto& voice : synthEngine.track.notes) {
    if (voice->slot != slot || voice->finished) continue;
    // No fade was asked for, or the voice has not begun by the cut, so there is nothing to fade
    // and it finishes at once.
    if (fade <= 0 || !(t > voice->start)) {
      voice->finish();
    } else if (t < voice->start + voice->duration) {
      voice->setRelease(t, fade);
      voice->fading = 1;
    } else {
      // The voice is already past its duration and dying away, so its end is only ever brought
      // forward. With a cut at 8 and a fade of 0.1, an end of 8.5 becomes 8.1, while 8.05 stays.
      voice->end = std::min(t + fade, voice->end);
    }
    voice->cut = 1;
  }
}

// Ends the render after an exception and reports it once: until the next StartRender, further
// failures are not passed to failPlay. It runs inside the catch handlers of renderLoop, where
// another exception would leave the thread's function, hence the inner catch around flushPending.
void Engine::Impl::renderFailed(const std::string& message) {
  const bool wasStopped = renderStopped_;
  renderStopped_ = true;
  if (render_) {
    if (render_->ticket != 0) acknowledge(render_->ticket);
    if (render_->session) {
      try {
        render_->session->controller().flushPending();
      } catch (...) {
        // The render is ending anyway.
      }
    }
    endRender();
  }
  if (!wasStopped) failPlay("the render stopped: " + message);
}

// Detaches the session from this thread and leaves it in currentPlay_ for the message thread. Does
// nothing without a render, so it may be called more than once.
void Engine::Impl::endRender() {
  if (!render_) return;
  if (render_->session) {
    // The controller points at the sink without owning it, and the sink is destroyed below while
    // the session lives on.
    render_->session->controller().blockSink = nullptr;
    // The session is destroyed on the message thread, which frees what its cache still holds.
    render_->session->streamCache().setRecycler({});
    render_->session->streamCache().setDiscards({});
    if (synth::Engine* synthEngine = render_->session->controller().engine()) synthEngine->discards = nullptr;
    // A session still held (never retired) goes when the lock is released.
    std::unique_ptr<exporter::SynthSession> earlier;
    // Locals are destroyed in reverse order: being declared before the lock, the earlier session
    // goes after the mutex is free, and its destructor holds nobody up.
    std::lock_guard<std::mutex> lock(retireMutex_);
    earlier = std::move(currentPlay_);
    currentPlay_ = std::move(render_->session);
  }
  render_.reset();
  sink_.reset();
}

void Engine::Impl::postRender(RenderCommand command) {
  renderCommands_.push(std::move(command), [this] { wakeRender(); });
  // The wake has to follow the push. Coming only before it, the thread could look, find the ring
  // empty and go back to sleep with the command unseen.
  wakeRender();
}

void Engine::Impl::postOp(const LiveOp& op) {
  liveOps_.push(op, [this] { wakeRender(); });
  wakeRender();
}

// Blocks the caller until the render has reached the target. The generation travels as the ticket
// and is acknowledged by renderStep, by the command itself when no render of kind 1 runs, or by
// renderFailed. The render thread must not call this, as it would wait for itself.
void Engine::Impl::renderToAndWait(double target) {
  const std::uint64_t generation = nextGeneration();
  postRender(detail::RenderTo{target, generation});
  awaitRenderGeneration(generation);
}

void Engine::Impl::wakeRender() {
  // The change of value is what ends a wait; a notify alone would leave the thread asleep. One
  // notify is enough, since renderLoop and acquireSlot wait on the same thread.
  renderWake_.fetch_add(1);
  renderWake_.notify_one();
}

}  // namespace tessaro::audio_engine::engine
