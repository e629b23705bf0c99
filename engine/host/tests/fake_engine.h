/*
 * Stands in for the engine behind a session: it writes most commands down as lines of text and
 * answers queries from values a test has set. Everything a test sets or reads lives in Shared,
 * which the test and the engine hold together, so it can still be read after the session has
 * destroyed the engine. Commands go through Shared::record, which can also be told to fail. Blocks
 * go in through renderBlock, which notifies the event sink, and come out through pullBlocks.
 */
#pragma once
// An engine that records what the session asks of it, for the session's tests.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine/event_sink.h"
#include "engine/export/mix/export_cancelled.h"

#include "engine/host/adapter/session_engine.h"
#include "engine/model/project/project.h"

namespace tessaro::audio_engine::host::testing {

class FakeEngine : public SessionEngine {
 public:
  // The mutex guards the plain containers and values that the engine's methods lock for; the
  // atomics can be set at any time. The hooks exporting, onStop and onPlay are read without the
  // mutex, so set them before the session can reach the call that runs them.
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<std::int32_t> playState{0};
    std::atomic<int> pumps{0};
    std::atomic<bool> destroyed{false};
    // What exportProject does; by default exportBlocks blocks of 2048 frames, each one preceded by
    // a cancel test and a progress report, the samples of block n all n.
    std::function<exporter::ExportReport(exporter::AudioSink*, exporter::ExportOptions&)> exporting;
    std::atomic<int> exportBlocks{3};
    std::atomic<int> exports{0};
    std::shared_ptr<const model::Project> project;
    std::optional<engine::EngineStatistics> engineStatistics;
    // The live play: the session's event sink (set by the fixture), the blocks the play has rendered
    // and not yet handed out, and what the play reports.
    engine::EventSink* events = nullptr;
    std::deque<engine::BlockMetadata> blocks;
    std::vector<std::string> failures;
    std::atomic<bool> segmentActive{true};
    std::atomic<bool> holding{false};
    // An empty pull is excused besides (the gap a hold leaves before its first block).
    std::atomic<bool> pullExcused{false};
    // Statistics, control slots and control values as the engine would publish them (under mutex).
    EngineStatistics statistics;
    std::map<std::string, std::int32_t> controlSlots;
    std::vector<ControlValue> controlValues;
    std::atomic<std::uint64_t> controlVersion{1};
    // Source positions: what sourcePositions answers (under mutex).
    std::vector<engine::SourcePosition> sourcePositions;
    // Runs inside stop, on the stopping thread, and inside play, on the session thread.
    std::function<void()> onStop;
    std::function<void()> onPlay;
    // Calls whose record begins with this text throw a runtime error "<text> failed" (under mutex).
    std::string failingCall;
    // Changes the play state and notifies the session, as the engine's threads do.
    void setPlayState(std::int32_t state) {
      // The state is stored before the sink hears of it, so a listener that asks playState from
      // within the notification gets the new one. events must be set by then.
      playState = state;
      events->stateChanged(state);
    }
    void renderBlock(const engine::BlockMetadata& meta) {
      {
        // The lock ends before the sink is called. pullBlocks takes the same mutex, which is not
        // recursive, so a sink that pulled on this thread would otherwise deadlock.
        std::lock_guard lock(mutex);
        blocks.push_back(meta);
      }
      events->blockRendered(0, 0);
    }
    void record(std::string call) {
      std::lock_guard lock(mutex);
      // rfind at position 0 tests the beginning only. A failingCall of "cancelStems" therefore
      // also fails "cancelStemsPrepare x". The throw comes before the push, so a failed call is
      // missing from calls.
      if (!failingCall.empty() && call.rfind(failingCall, 0) == 0) throw std::runtime_error(failingCall + " failed");
      calls.push_back(std::move(call));
    }
    std::vector<std::string> snapshot() {
      std::lock_guard lock(mutex);
      return calls;
    }
  };

  explicit FakeEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Lets a test see that the engine is gone, through its own hold on Shared.
  ~FakeEngine() override { shared_->destroyed = true; }

  // Pumps are only counted, so they don't appear among the recorded calls.
  void pump() override { ++shared_->pumps; }
  void stop() override {
    // The hook runs before the call is recorded and without the mutex held, so a hook that blocks
    // holds up this stop while other calls can still be recorded.
    if (shared_->onStop) shared_->onStop();
    shared_->record("stop");
  }
  std::int32_t playState() const override { return shared_->playState.load(); }
  // Refuses a change set with an upsert keyed "bad"; counts store revisions from 1.
  engine::RecordsResult loadProject(model::ChangeSet changes) override { return answer(changes, "load"); }
  engine::RecordsResult applyRecords(model::ChangeSet changes) override { return answer(changes, "apply"); }
  exporter::ExportReport exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) override {
    // Counted first, so an export that is cancelled or throws counts as well.
    ++shared_->exports;
    if (shared_->exporting) return shared_->exporting(sink, options);
    return blocksExport(sink, options, shared_->exportBlocks.load());
  }
  // Static and with its own block count, so that a test's exporting function can call it too. With
  // zero blocks it tests no cancel and reports no progress, and returns a report of 0 frames.
  static exporter::ExportReport blocksExport(exporter::AudioSink* sink, exporter::ExportOptions& options, int blocks) {
    exporter::ExportReport report;
    std::vector<float> samples(2 * 2048);
    for (int block = 0; block < blocks; ++block) {
      // The cancel test comes before the progress report and the write. A cancel raised during the
      // progress of block 1 still lets block 1 be written and ends the export at block 2; one
      // raised during the last block goes unnoticed.
      if (options.isCancelled && options.isCancelled()) throw exporter::ExportCancelled();
      const auto beat = static_cast<std::uint64_t>(block + 1);
      if (options.onProgress) {
        // For 3 blocks the last report holds 3, 3, 1.5, 1.5, 44100, 4096 and 2: the beat and the
        // seconds count the block about to be written, the frames only those before it.
        options.onProgress({beat, static_cast<std::uint64_t>(blocks), 0.5 * (block + 1), 0.5 * blocks, 44100.0,
                            static_cast<std::uint64_t>(2048 * block), static_cast<double>(block)});
      }
      std::fill(samples.begin(), samples.end(), static_cast<float>(block));
      // With an output set, the sink is never touched and may be null; the frames are counted all
      // the same.
      if (!options.output) {
        sink->setBeatTime(block);
        sink->writeInterleaved(samples.data(), 2048);
      }
      report.writtenFrames += 2048;
    }
    report.recordedFrames = report.writtenFrames;
    report.totalSeconds = 0.25;
    report.beatPlayTimes.push_back({0, 0.0});
    if (options.output) {
      report.outputPath = options.output->path;
      // Three blocks are 6144 frames, which gives 44 + 24576 = 24620 bytes.
      report.outputBytes = 44 + 4 * static_cast<std::int64_t>(report.writtenFrames);
    }
    return report;
  }
  void play(const LivePlayRequest& request) override {
    // The hook runs even when failingCall then makes the record throw.
    if (shared_->onPlay) shared_->onPlay();
    shared_->record("play " + std::to_string(request.fromBeat) + " " + std::to_string(request.automaticVolume) +
                    " " + std::to_string(request.fastEq) + " " + std::to_string(request.elastique) + " " +
                    std::to_string(request.hqStems));
  }
  std::vector<std::string> playFailures() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->failures;
  }
  // The first two values are fixed; a test can change only whether the segment is active.
  ActiveSegment activeSegment() const override { return {7, 44100.0, shared_->segmentActive.load()}; }
  std::size_t pullBlocks(std::span<engine::AudioBlock> blocks) override {
    std::lock_guard lock(shared_->mutex);
    // An empty span returns before the queue is touched, so no block is lost. Otherwise one call
    // hands out at most one block, the oldest, however long the span is, and fills in only its
    // metadata.
    if (blocks.empty() || shared_->blocks.empty()) return 0;
    blocks[0].meta = shared_->blocks.front();
    shared_->blocks.pop_front();
    return 1;
  }
  bool holding() const override { return shared_->holding.load(); }
  // Holding excuses an empty pull by itself; pullExcused adds the case without a hold.
  bool emptyPullExcused() const override { return shared_->holding.load() || shared_->pullExcused.load(); }
  EngineStatistics statistics() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->statistics;
  }
  std::optional<std::int32_t> controlNumber(const std::string& name) const override {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->controlSlots.find(name);
    if (found == shared_->controlSlots.end()) return std::nullopt;
    return found->second;
  }
  // Changing controlSlots doesn't raise this version; a test that wants the change noticed must
  // set controlVersion as well.
  std::uint64_t controlMapVersion() const override { return shared_->controlVersion.load(); }
  std::vector<ControlValue> controlValues() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->controlValues;
  }
  void setChannelMuted(std::int32_t channel, bool muted) override {
    shared_->record("setChannelMuted " + std::to_string(channel) + " " + std::to_string(muted));
  }
  void seek(double beat, bool align, double alignment) override {
    // Doubles are recorded with six decimals and bools as 0 or 1, so seek(28, true, 0) reads "seek
    // 28.000000 1 0.000000".
    shared_->record("seek " + std::to_string(beat) + " " + std::to_string(align) + " " + std::to_string(alignment));
  }
  void planStemsAround(std::int64_t beat, bool hq) override {
    shared_->record("planStemsAround " + std::to_string(beat) + " " + std::to_string(hq));
  }
  void setLoop(std::int64_t start, std::int64_t end) override {
    shared_->record("setLoop " + std::to_string(start) + " " + std::to_string(end));
  }
  void clearLoop() override { shared_->record("clearLoop"); }
  bool override(std::int32_t lane, const std::string& control, std::optional<double> value) override {
    // Without a value the text ends after the control name. The call is recorded even when the
    // name is refused below.
    shared_->record("override " + std::to_string(lane) + " " + control + (value ? " " + std::to_string(*value) : ""));
    return control != "nonsense";
  }
  void skipAutomation(std::int32_t lane) override { shared_->record("skipAutomation " + std::to_string(lane)); }
  void setStemSolos(const std::map<std::string, std::string>& solos) override {
    // Only the number of solos is recorded, not which ones they are.
    shared_->record("setStemSolos " + std::to_string(solos.size()));
  }
  void setAutomaticVolume(bool enabled) override {
    shared_->record("setAutomaticVolume " + std::to_string(enabled));
  }
  // The unnamed optional is left out of the record, so a test can't check it there.
  void setMetronome(bool enabled, std::optional<double>, std::int32_t beatsPerBar) override {
    shared_->record("setMetronome " + std::to_string(enabled) + " " + std::to_string(beatsPerBar));
  }
  void setPreviewMode(bool enabled, bool align, double alignment) override {
    shared_->record("setPreviewMode " + std::to_string(enabled) + " " + std::to_string(align) + " " +
                    std::to_string(alignment));
  }
  void configureStems(const std::string& device, std::uint64_t cacheSizeMB) override {
    shared_->record("configureStems " + device + " " + std::to_string(cacheSizeMB));
  }
  void separateStems(const std::string& audioKey, const std::string& stemType) override {
    shared_->record("separateStems " + audioKey + " " + stemType);
  }
  void cancelStemsPrepare(const std::string& id) override { shared_->record("cancelStemsPrepare " + id); }
  void cancelStems(const std::string& audioKey) override { shared_->record("cancelStems " + audioKey); }
  void clearStems(const std::string& audioKey) override { shared_->record("clearStems " + audioKey); }
  void prepareStems(const std::string& id, std::int64_t from, std::optional<std::int64_t> to, bool hq,
                    bool allStems) override {
    // A missing end is written as "-", which keeps the later words in their places.
    shared_->record("prepareStems " + id + " " + std::to_string(from) + " " + (to ? std::to_string(*to) : "-") +
                    " " + std::to_string(hq) + " " + std::to_string(allStems));
  }
  std::shared_ptr<const model::Project> project() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->project;
  }
  std::optional<engine::EngineStatistics> publishedStatistics() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->engineStatistics;
  }
  void sourceIndex(const std::string& audioKey, const std::string& sourceKey,
                   std::optional<codec::ChunkMap> chunkMap) override {
    std::string call = "sourceIndex " + audioKey + " " + sourceKey;
    if (chunkMap) {
      call += " " + std::to_string(chunkMap->sampleRate) + " " + std::to_string(chunkMap->originalSampleCount);
      for (const auto& chunk : chunkMap->chunks) {
        call += " [" + std::to_string(chunk.startOffset) + "," + std::to_string(chunk.endOffset) + "," +
                std::to_string(chunk.sampleLength) + "," + std::to_string(chunk.startPts) + "," +
                std::to_string(chunk.lastPts) + "]";
      }
    } else {
      call += " none";
    }
    shared_->record(std::move(call));
  }
  void pluginOp(engine::PluginOpRequest request) override {
    std::string call = "pluginOp " + std::to_string(request.kind) + " " + std::to_string(request.lane) + " " +
                       request.pluginId + " " + std::to_string(request.enabled) + " " + std::to_string(request.volume);
    for (const auto& entry : request.parameters) call += " " + entry.parameterId + "=" + std::to_string(entry.value);
    shared_->record(std::move(call));
  }
  void pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId) override {
    // An empty loadedId leaves a space at the end of the text, which an exact comparison must
    // include.
    shared_->record("pluginLoadResult " + std::to_string(lane) + " " + requestedId + " " + loadedId);
  }
  // No live effects host here: the task runs at once with none, as an engine without effects does.
  void withLiveEffects(std::function<void(effects::FxrackHost*)> fn) override {
    // The task runs on the calling thread after the record, so a failing record means it never
    // runs. It must cope with a null host.
    shared_->record("withLiveEffects");
    fn(nullptr);
  }
  void withLivePlugin(std::int32_t lane, const std::string& pluginId,
                      std::function<void(effects::FxrackHost*)> fn) override {
    shared_->record("withLivePlugin " + std::to_string(lane) + " " + pluginId);
    fn(nullptr);
  }
  // Source positions.
  std::vector<engine::SourcePosition> sourcePositions() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->sourcePositions;
  }

 private:
  // Shared by loading and applying, and recorded before the check, so a refused change set is in
  // calls too. One "bad" key refuses the whole set and leaves the revision alone: an accepted load
  // gives 1, a refused apply still answers 1, and the next accepted one gives 2.
  engine::RecordsResult answer(const model::ChangeSet& changes, const std::string& kind) {
    shared_->record(kind + " " + std::to_string(changes.upserts.size()) + " " + std::to_string(changes.removes.size()));
    for (const auto& upsert : changes.upserts) {
      if (upsert.key == "bad") return {false, "record bad is broken", storeRevision_, {}};
    }
    return {true, "", ++storeRevision_, {"note"}};
  }

  std::shared_ptr<Shared> shared_;
  // Belongs to this engine and not to Shared, so a second engine over the same Shared starts again
  // at 0.
  std::uint64_t storeRevision_ = 0;
};

}  // namespace tessaro::audio_engine::host::testing
