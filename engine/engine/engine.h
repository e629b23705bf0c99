#pragma once
// The core of the audio engine: made once by the engine session from its options, driven from the
// session's threads, destroyed when the application closes the engine. It owns the project records,
// the rings toward its render thread, the caches and the stems controller, and starts two threads
// of its own, "tso.render" and "tso.ctl". All work with the effects library runs on the message
// thread: the render thread ('render' mode) or the application's thread, in Engine::pump ('caller').
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/codec/frames/chunk_map.h"

#include "engine/engine/device/control_values.h"
#include "engine/engine/device/engine_statistics.h"
#include "engine/engine/device/sequence_published.h"
#include "engine/engine/device/source_position.h"
#include "engine/engine/engine_options.h"
#include "engine/engine/live/metronome_settings.h"
#include "engine/engine/live/preview_mode_settings.h"
#include "engine/engine/live/seek_options.h"
#include "engine/engine/live/stem_solos.h"
#include "engine/engine/records_result.h"
#include "engine/engine/play/play_options.h"
#include "engine/engine/render/audio_block.h"
#include "engine/engine/play/timing_record.h"
#include "engine/engine/render/plugin_op.h"
#include "engine/export/sinks/audio_sink.h"
#include "engine/export/mix/export_options.h"
#include "engine/export/mix/export_report.h"
#include "engine/model/store/change_set.h"

namespace tessaro::audio_engine::model {
struct Project;
}
namespace tessaro::audio_engine::effects {
class FxrackHost;
}

namespace tessaro::audio_engine::engine {

class Engine {
 public:
  class Impl;

  // Throws std::system_error (resource unavailable, try again) when a thread cannot be started.
  explicit Engine(EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Merges a change set into the records, or replaces them all.
  RecordsResult applyRecords(model::ChangeSet changes);
  RecordsResult loadProject(model::ChangeSet changes);
  // The current project; empty before the first accepted change set.
  std::shared_ptr<const model::Project> project() const;
  // One turn of the message thread: runs the queued work ('caller' mode; nothing in 'render' mode).
  void pump();

  // Requests a play: a burst of requests plays the last one only. The play state and notes report it.
  void play(PlayOptions options);
  // Ends the running play; the first of several stops is the one timed.
  void stop();
  std::int32_t playState() const;
  std::vector<std::string> playNotes() const;
  TimingRecord lastTiming() const;
  // An offline export of the current project into the sink (or the options' output file). Throws
  // std::runtime_error ("no project is loaded", "a play is running: stop it first" ...),
  // exporter::ExportCancelled, or what the export throws.
  exporter::ExportReport exportProject(exporter::AudioSink* sink, exporter::ExportOptions options);
  // Live effects: the application's plug-in requests. Each returns at once; the work runs on the
  // message thread, after an export's loan of the live host when one holds it.
  // A plug-in operation of a plugin message; dropped unless its kind is 2 or its lane is 0..63.
  void pluginOp(PluginOpRequest request);
  // A plug-in the application loaded through the library; the first id unless it is empty.
  void pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId);
  // fn gets the live effects host made ready for the current project (null without effects).
  void withLiveEffects(std::function<void(effects::FxrackHost*)> fn);
  // As withLiveEffects; while the plug-in is still loading, fn runs right after its load.
  void withLivePlugin(std::int32_t lane, const std::string& pluginId, std::function<void(effects::FxrackHost*)> fn);
  // The instruction set of the synth graph: "avx2" or "sse2".
  static std::string isa();

  // The stems requests; without a stems controller they do nothing.
  void configureStems(const std::string& device, std::uint64_t cacheSizeMB);
  void cancelStems(const std::string& audioKey);
  void cancelStemsPrepare(const std::string& prepareId);
  void clearStems(const std::string& audioKey);
  bool hasStems() const;

  // Live controls: they change a running play without restarting it, or pass stem requests and
  // chunk maps on. Lanes and channels outside 0..63 are ignored.
  void setChannelMuted(std::int32_t channel, bool muted);
  void setAutomaticVolume(bool enabled);
  // An override with a value, a release without. False for a control that neither the play nor the
  // registry knows and that cannot wait for an edit to define it (no play runs, or no "/" in the name).
  bool override(std::int32_t lane, const std::string& name, std::optional<double> value);
  std::optional<std::int32_t> controlNumber(const std::string& name) const;
  std::uint64_t controlMapVersion() const;
  // Throws std::invalid_argument for a volume below 0 or not a number.
  void setMetronome(const MetronomeSettings& settings);
  void setLoop(std::int32_t startBeat, std::int32_t endBeat);
  void clearLoop();
  void seek(double beat, SeekOptions options);
  void setPreviewMode(const PreviewModeSettings& settings);
  // -1 (or any lane outside 0..63): no lane skipped.
  void skipAutomation(std::int32_t lane);
  void setStemSolos(StemSolos solos);
  // "stemsPrepared" follows through the events; toBeat defaults to the end of the mix.
  void prepareStems(const std::string& id, std::int32_t fromBeat, std::optional<std::int32_t> toBeat, bool hq,
                    bool allStems);
  // Separates the stems around the beat ahead of a play (a seek while nothing plays).
  void planStemsAround(std::int32_t beat, bool hq);
  // "stemsSeparated" follows; stemType: "stems", "stems-fast", "mdx-vocals" or "mdx-instrumental".
  void separateStems(const std::string& audioKey, const std::string& stemType);
  // The chunk map of a source of the current project, under its chunk-map name; dropped for an audio
  // key the project does not have.
  void sourceIndex(const std::string& audioKey, const std::string& chunkVersion,
                   std::optional<codec::ChunkMap> chunkMap);

  // Device output: the device's pull of rendered blocks (on its callback thread; never blocks);
  // whether the play holds; and whether an empty pull now is no missed buffer (the ring's own
  // measure of a shortage: not while the play holds or a seek's first block is on its way, nor after
  // a hold before its first block), on the pulling thread.
  std::size_t pullBlocks(std::span<AudioBlock> blocks);
  bool isHolding() const;
  bool emptyPullExcused() const;
  // What the render thread published after its last block, with the engine's live values laid over
  // it; and the control values of that block. Lock-free copies; any thread.
  EngineStatistics statsSnapshot() const;
  static EngineStatistics statsOf(const SequencePublished<EngineStatistics>& block) { return block.read(); }
  ControlValues controlValuesSnapshot() const;
  // The sources under the last pulled block, with their positions; empty unless the play plays, does
  // not hold and a block was pulled within the last 200 ms. Any thread.
  std::vector<SourcePosition> sourcePositions() const;

 private:
  friend class DeviceOutput;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::engine
