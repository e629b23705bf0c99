/*
 * Forwards the host's calls to the one engine it owns and converts types where the two sides
 * differ. Beats arrive in 64 bits and are clamped to the engine's 32, separate arguments are
 * packed into the engine's option structs, and statistics and control values are copied out of
 * snapshots into the host's own structs. Commands go down through these calls, while state comes
 * back only when the caller asks for it. The adapter does no checking or locking of its own, so
 * what the engine accepts and returns decides the outcome.
 */
#include "engine/host/adapter/engine_adapter.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "engine/render/shared/wait_cause.h"

namespace tessaro::audio_engine::host {
namespace {

// The engine counts beats in 32 bits; beats past that range are its ends, not wrapped.
std::int32_t beatOf(std::int64_t beat) {
  // 3000000000 becomes 2147483647, where a plain cast would give -1294967296. The template
  // argument is spelled out because the limits are 32-bit values and deduction would fail on the
  // mixed types.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(beat, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

EngineAdapter::EngineAdapter(engine::EngineOptions options)
    : engine_(std::make_unique<engine::Engine>(std::move(options))) {}

void EngineAdapter::pump() { engine_->pump(); }
void EngineAdapter::stop() { engine_->stop(); }
std::int32_t EngineAdapter::playState() const { return engine_->playState(); }
// The change set is taken by value and moved on, so a caller that is done with it can move it in
// without a copy. The same holds for `applyRecords`.
engine::RecordsResult EngineAdapter::loadProject(model::ChangeSet changes) {
  return engine_->loadProject(std::move(changes));
}
engine::RecordsResult EngineAdapter::applyRecords(model::ChangeSet changes) {
  return engine_->applyRecords(std::move(changes));
}
exporter::ExportReport EngineAdapter::exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) {
  return engine_->exportProject(sink, std::move(options));
}
void EngineAdapter::play(const LivePlayRequest& request) {
  // The request is filled by position, so the order has to follow the engine's struct: several
  // neighbours are flags, and swapping two of them would still compile. The second member is 0 for
  // every play started here.
  engine_->play({request.fromBeat, 0, request.automaticVolume, request.fastEq, request.elastique, request.hqStems});
}
std::vector<std::string> EngineAdapter::playFailures() const { return engine_->playNotes(); }
ActiveSegment EngineAdapter::activeSegment() const {
  // The engine's timing record names the play's first segment from the moment the play has started;
  // a play request clears it and a stop overwrites it with the stop's times (flag clear).
  const engine::TimingRecord timing = engine_->lastTiming();
  // The 0 is only a filler here; the false tells the caller that there is no segment, so it has to
  // be checked before the number is used.
  if (!timing.flag) return {0, engine::kSampleRate, false};
  return {static_cast<std::uint64_t>(timing.values[0]), engine::kSampleRate, true};
}
std::size_t EngineAdapter::pullBlocks(std::span<engine::AudioBlock> blocks) { return engine_->pullBlocks(blocks); }
bool EngineAdapter::holding() const { return engine_->isHolding(); }
bool EngineAdapter::emptyPullExcused() const { return engine_->emptyPullExcused(); }
void EngineAdapter::setChannelMuted(std::int32_t channel, bool muted) { engine_->setChannelMuted(channel, muted); }
EngineStatistics EngineAdapter::statistics() const {
  // Everything below is read from this one copy. Asking the engine again for single fields could
  // mix values from different moments.
  const engine::EngineStatistics published = engine_->statsSnapshot();
  EngineStatistics statistics;
  statistics.holding = published.holding != 0;
  statistics.holdingBeat = published.holdPosition;
  statistics.holdingSecond = published.waitingForStems != 0;
  statistics.coverageMisses = published.coverageMisses;
  statistics.ringTarget = static_cast<std::int64_t>(published.fillTarget);
  statistics.ringFill = static_cast<std::int64_t>(published.queuedBlocks);
  statistics.ringUnderruns = published.ringUnderruns;
  statistics.newestAnchor = published.lastBlock.anchorId;
  statistics.newestBeat = published.lastBlock.beat;
  // The engine keeps its render times in seconds despite the fields' names.
  statistics.renderLoad = {published.meanMs,
                           published.maxMs,
                           published.deviationMs,
                           static_cast<std::uint64_t>(std::max(published.blocks, 0)),
                           published.ringMinQueued,
                           published.lateStretches,
                           published.missedNoteStarts,
                           published.worstNoteLatenessMs,
                           published.fromTimeAdjustments};
  // The engine numbers the feed status a request waited for longest; the session names it.
  const auto report = [](const engine::HeardStatistics& heard) {
    EngineStatistics::TimingReport timing;
    timing.anchorId = heard.anchorId;
    timing.takeDelay = heard.latency;
    timing.landed = heard.record.landed;
    timing.build = heard.record.build;
    timing.ahead = heard.record.ahead;
    timing.ringBlocks = static_cast<std::int64_t>(heard.record.ringBlocks);
    timing.targetBeat = heard.record.targetBeat;
    // Clamped before narrowing so that a large number cannot wrap onto a real stage: 4294967297
    // would become 1. Negative numbers become 0.
    const auto cause = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(heard.record.waitedFor, 0, std::numeric_limits<std::int32_t>::max()));
    // The stage and the time waited are set together or not at all, so a report without a stage
    // keeps the default for both.
    if (const std::string_view stage = render::waitCauseName(cause); stage != "nothing") {
      timing.waitedFor = std::string(stage);
      timing.waited = heard.record.waited;
    }
    return timing;
  };
  statistics.playReport = report(published.playHeard);
  statistics.seekReport = report(published.seekHeard);
  statistics.levels[0] = published.masterLevels[0];
  statistics.levels[1] = published.masterLevels[1];
  // The host's array sets the number of rounds, and the same index reads the engine's array, which
  // therefore has to be at least as long.
  for (std::size_t i = 0; i < statistics.entries.size(); ++i) {
    const engine::LaneLevel& lane = published.laneLevels[i];
    statistics.entries[i] = {static_cast<std::uint32_t>(lane.lane), {lane.levels[0], lane.levels[1], lane.levels[2]}};
  }
  return statistics;
}
std::optional<std::int32_t> EngineAdapter::controlNumber(const std::string& name) const {
  return engine_->controlNumber(name);
}
std::uint64_t EngineAdapter::controlMapVersion() const { return engine_->controlMapVersion(); }
std::vector<ControlValue> EngineAdapter::controlValues() const {
  // The values of the last rendered block, as the render thread published them.
  const engine::ControlValues published = engine_->controlValuesSnapshot();
  // The count comes from the snapshot, so it is capped at the capacity before it bounds the loop;
  // a larger one would read past the end of `entries`.
  const std::uint32_t count = std::min(published.count, engine::ControlValues::kCapacity);
  std::vector<ControlValue> values;
  values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const engine::ControlValue& entry = published.entries[i];
    values.push_back({static_cast<std::uint32_t>(entry.lane), static_cast<std::uint32_t>(entry.control), entry.value});
  }
  return values;
}
// The beat stays a double and does not go through `beatOf`, so a seek can land between two beats.
void EngineAdapter::seek(double beat, bool align, double alignment) { engine_->seek(beat, {align, alignment}); }
void EngineAdapter::planStemsAround(std::int64_t beat, bool hq) { engine_->planStemsAround(beatOf(beat), hq); }
// Each end is clamped by itself and their order is not checked here. Ends of 3000000000 and
// 4000000000 both reach the engine as 2147483647.
void EngineAdapter::setLoop(std::int64_t startBeat, std::int64_t endBeat) {
  engine_->setLoop(beatOf(startBeat), beatOf(endBeat));
}
void EngineAdapter::clearLoop() { engine_->clearLoop(); }
// `override` is a keyword only after a method's declarator, so it can serve as a name. An unset
// value is passed on as unset, not as 0.
bool EngineAdapter::override(std::int32_t lane, const std::string& control, std::optional<double> value) {
  return engine_->override(lane, control, value);
}
void EngineAdapter::skipAutomation(std::int32_t lane) { engine_->skipAutomation(lane); }
void EngineAdapter::setStemSolos(const std::map<std::string, std::string>& solos) { engine_->setStemSolos(solos); }
void EngineAdapter::setAutomaticVolume(bool enabled) { engine_->setAutomaticVolume(enabled); }
void EngineAdapter::setMetronome(bool enabled, std::optional<double> volume, std::int32_t beatsPerBar) {
  // A missing volume stays missing; no default is filled in on the way.
  engine_->setMetronome({enabled, volume, beatsPerBar});
}
void EngineAdapter::setPreviewMode(bool enabled, bool align, double alignment) {
  engine_->setPreviewMode({enabled, align, alignment});
}
void EngineAdapter::configureStems(const std::string& device, std::uint64_t cacheSizeMB) {
  engine_->configureStems(device, cacheSizeMB);
}
void EngineAdapter::separateStems(const std::string& audioKey, const std::string& stemType) {
  engine_->separateStems(audioKey, stemType);
}
void EngineAdapter::cancelStemsPrepare(const std::string& prepareId) { engine_->cancelStemsPrepare(prepareId); }
void EngineAdapter::cancelStems(const std::string& audioKey) { engine_->cancelStems(audioKey); }
void EngineAdapter::clearStems(const std::string& audioKey) { engine_->clearStems(audioKey); }
void EngineAdapter::prepareStems(const std::string& id, std::int64_t fromBeat, std::optional<std::int64_t> toBeat,
                                 bool hq, bool allStems) {
  // An absent end has to stay absent, since 0 would be a real beat. Only an end that is given is
  // clamped.
  std::optional<std::int32_t> to;
  if (toBeat) to = beatOf(*toBeat);
  engine_->prepareStems(id, beatOf(fromBeat), to, hq, allStems);
}

// The caller shares ownership of a project it cannot change, so the object stays alive for as long
// as the caller holds the pointer.
std::shared_ptr<const model::Project> EngineAdapter::project() const { return engine_->project(); }
// Hands out the engine's own struct without the conversions of `statistics`, so the counts are not
// clamped and the wait causes remain numbers. The result always holds a value here.
std::optional<engine::EngineStatistics> EngineAdapter::publishedStatistics() const {
  return engine_->statsSnapshot();
}
void EngineAdapter::sourceIndex(const std::string& audioKey, const std::string& sourceKey,
                                std::optional<codec::ChunkMap> chunkMap) {
  engine_->sourceIndex(audioKey, sourceKey, std::move(chunkMap));
}
void EngineAdapter::pluginOp(engine::PluginOpRequest request) { engine_->pluginOp(std::move(request)); }
void EngineAdapter::pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId) {
  engine_->pluginLoadResult(lane, requestedId, loadedId);
}
// The callback is moved into the engine and gets whatever pointer the engine passes. The adapter
// does not look at that pointer, and the same goes for `withLivePlugin`.
void EngineAdapter::withLiveEffects(std::function<void(effects::FxrackHost*)> fn) {
  engine_->withLiveEffects(std::move(fn));
}
void EngineAdapter::withLivePlugin(std::int32_t lane, const std::string& pluginId,
                                   std::function<void(effects::FxrackHost*)> fn) {
  engine_->withLivePlugin(lane, pluginId, std::move(fn));
}

std::vector<engine::SourcePosition> EngineAdapter::sourcePositions() const { return engine_->sourcePositions(); }

}  // namespace tessaro::audio_engine::host
