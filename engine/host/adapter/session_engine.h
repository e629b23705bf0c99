#pragma once
// The engine as the session drives it: the operations its message handlers and its stop call.
// The session owns exactly one; EngineAdapter puts engine::Engine behind it, tests a fake.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/codec/frames/chunk_map.h"
#include "engine/engine/records_result.h"
#include "engine/engine/render/plugin_op.h"
#include "engine/engine/render/audio_block.h"
#include "engine/export/sinks/audio_sink.h"
#include "engine/export/mix/export_options.h"
#include "engine/export/mix/export_report.h"
#include "engine/engine/device/engine_statistics.h"
#include "engine/engine/device/source_position.h"
#include "engine/host/adapter/engine_statistics.h"
#include "engine/model/store/change_set.h"

namespace tessaro::audio_engine::model {
struct Project;
}

namespace tessaro::audio_engine::effects {
class FxrackHost;
}

namespace tessaro::audio_engine::host {

// What a live play is started with.
struct LivePlayRequest {
  std::int32_t fromBeat = 0;
  bool automaticVolume = false;
  bool fastEq = true;
  bool elastique = false;
  bool hqStems = true;
};

// The segment the live play currently plays.
struct ActiveSegment {
  std::uint64_t anchorId = 0;
  double sampleRate = 44100.0;
  bool active = false;
};

class SessionEngine {
 public:
  virtual ~SessionEngine() = default;
  // One turn of the engine's message-thread work ('caller' mode).
  virtual void pump() = 0;
  virtual void stop() = 0;
  // 0 idle, 1 starting, 2 playing, 3 ended, 4 failed.
  virtual std::int32_t playState() const = 0;
  // Replaces all records, or merges a change set into them.
  virtual engine::RecordsResult loadProject(model::ChangeSet changes) = 0;
  virtual engine::RecordsResult applyRecords(model::ChangeSet changes) = 0;
  // Renders the loaded project into the sink, or into the options' output file. Throws
  // std::runtime_error "no project is loaded", one that begins with "a play is running: stop it
  // first", exporter::ExportCancelled, or the export's own failure.
  virtual exporter::ExportReport exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) = 0;

  // Starts a live play; its progress comes through the play-state notifications.
  virtual void play(const LivePlayRequest& request) = 0;
  // The failure texts of the current play, in order.
  virtual std::vector<std::string> playFailures() const = 0;
  virtual ActiveSegment activeSegment() const = 0;
  // Takes up to blocks.size() rendered blocks of the live play; never blocks.
  virtual std::size_t pullBlocks(std::span<engine::AudioBlock> blocks) = 0;
  // The play waits for data (a stem, a stream).
  virtual bool holding() const = 0;
  // An empty pull now is no missed buffer: the play holds or waits for a seek's first block, or no
  // block came since a hold ended.
  virtual bool emptyPullExcused() const = 0;
  virtual void setChannelMuted(std::int32_t channel, bool muted) = 0;
  virtual EngineStatistics statistics() const = 0;
  // The live slot of a control name; none for a name the engine does not know.
  virtual std::optional<std::int32_t> controlNumber(const std::string& name) const = 0;
  // Changes whenever the control layout changes.
  virtual std::uint64_t controlMapVersion() const = 0;
  virtual std::vector<ControlValue> controlValues() const = 0;

  virtual void seek(double beat, bool align, double alignment) = 0;
  virtual void planStemsAround(std::int64_t beat, bool hq) = 0;
  virtual void setLoop(std::int64_t startBeat, std::int64_t endBeat) = 0;
  virtual void clearLoop() = 0;
  // False when the engine knows no control of that name.
  virtual bool override(std::int32_t lane, const std::string& control, std::optional<double> value) = 0;
  // -1: no lane skipped.
  virtual void skipAutomation(std::int32_t lane) = 0;
  virtual void setStemSolos(const std::map<std::string, std::string>& solos) = 0;
  virtual void setAutomaticVolume(bool enabled) = 0;
  virtual void setMetronome(bool enabled, std::optional<double> volume, std::int32_t beatsPerBar) = 0;
  virtual void setPreviewMode(bool enabled, bool align, double alignment) = 0;

  virtual void configureStems(const std::string& device, std::uint64_t cacheSizeMB) = 0;
  virtual void separateStems(const std::string& audioKey, const std::string& stemType) = 0;
  virtual void cancelStemsPrepare(const std::string& prepareId) = 0;
  virtual void cancelStems(const std::string& audioKey) = 0;
  virtual void clearStems(const std::string& audioKey) = 0;
  virtual void prepareStems(const std::string& id, std::int64_t fromBeat, std::optional<std::int64_t> toBeat,
                            bool hq, bool allStems) = 0;

  // Empty before the first accepted change set.
  virtual std::shared_ptr<const model::Project> project() const = 0;
  // The engine's own published counters for reports and profiles; none while it keeps none. Read
  // without blocking the engine, from any thread.
  virtual std::optional<engine::EngineStatistics> publishedStatistics() const = 0;
  // Hands the audio cache the chunk map of one source (none: forget an earlier one); the cache
  // keeps only maps it can use, for an audio record of the loaded project.
  virtual void sourceIndex(const std::string& audioKey, const std::string& sourceKey,
                           std::optional<codec::ChunkMap> chunkMap) = 0;

  // The live effects host's plug-in requests; each returns at once and the engine runs it later.
  virtual void pluginOp(engine::PluginOpRequest request) = 0;
  virtual void pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId) = 0;
  // fn runs on the engine's thread with its live effects host, or with none.
  virtual void withLiveEffects(std::function<void(effects::FxrackHost*)> fn) = 0;
  virtual void withLivePlugin(std::int32_t lane, const std::string& pluginId,
                              std::function<void(effects::FxrackHost*)> fn) = 0;

  // Source positions: the sources under the audible block with their positions in seconds; empty
  // unless a live play is heard now. Any thread, without blocking the engine.
  virtual std::vector<engine::SourcePosition> sourcePositions() const = 0;
};

}  // namespace tessaro::audio_engine::host
