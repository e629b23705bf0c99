/*
 * Declares the SessionEngine that forwards to one engine::Engine, built from the EngineOptions and
 * owned for the adapter's whole life. Each method besides the constructor overrides the interface,
 * so the contracts on threads, empty results and errors are written in session_engine.h and a
 * change of signature has to be made in both places. The session holds only the interface type,
 * which lets another implementation take this one's place without a change to the session.
 */
#pragma once
// engine::Engine behind the session's engine interface.
#include <memory>

#include "engine/engine/engine.h"
#include "engine/host/adapter/session_engine.h"

namespace tessaro::audio_engine::host {

class EngineAdapter : public SessionEngine {
 public:
  explicit EngineAdapter(engine::EngineOptions options);

  void pump() override;
  void stop() override;
  std::int32_t playState() const override;
  engine::RecordsResult loadProject(model::ChangeSet changes) override;
  engine::RecordsResult applyRecords(model::ChangeSet changes) override;
  exporter::ExportReport exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) override;
  void play(const LivePlayRequest& request) override;
  std::vector<std::string> playFailures() const override;
  ActiveSegment activeSegment() const override;
  std::size_t pullBlocks(std::span<engine::AudioBlock> blocks) override;
  bool holding() const override;
  bool emptyPullExcused() const override;
  void setChannelMuted(std::int32_t channel, bool muted) override;
  EngineStatistics statistics() const override;
  std::optional<std::int32_t> controlNumber(const std::string& name) const override;
  // A caller that keeps numbers from controlNumber() compares this value with the one it saw then,
  // and looks the names up again when it differs.
  std::uint64_t controlMapVersion() const override;
  std::vector<ControlValue> controlValues() const override;
  void seek(double beat, bool align, double alignment) override;
  void planStemsAround(std::int64_t beat, bool hq) override;
  void setLoop(std::int64_t startBeat, std::int64_t endBeat) override;
  void clearLoop() override;
  // Legal as a method name, because the word is special only after a declarator; the last one on
  // the line is the specifier.
  bool override(std::int32_t lane, const std::string& control, std::optional<double> value) override;
  void skipAutomation(std::int32_t lane) override;
  void setStemSolos(const std::map<std::string, std::string>& solos) override;
  void setAutomaticVolume(bool enabled) override;
  void setMetronome(bool enabled, std::optional<double> volume, std::int32_t beatsPerBar) override;
  void setPreviewMode(bool enabled, bool align, double alignment) override;
  void configureStems(const std::string& device, std::uint64_t cacheSizeMB) override;
  void separateStems(const std::string& audioKey, const std::string& stemType) override;
  void cancelStemsPrepare(const std::string& prepareId) override;
  void cancelStems(const std::string& audioKey) override;
  void clearStems(const std::string& audioKey) override;
  void prepareStems(const std::string& id, std::int64_t fromBeat, std::optional<std::int64_t> toBeat, bool hq,
                    bool allStems) override;
  std::shared_ptr<const model::Project> project() const override;
  // The engine's own statistics type, not the host struct of the same name that statistics()
  // returns; the engine:: qualifier tells them apart.
  std::optional<engine::EngineStatistics> publishedStatistics() const override;
  void sourceIndex(const std::string& audioKey, const std::string& sourceKey,
                   std::optional<codec::ChunkMap> chunkMap) override;
  void pluginOp(engine::PluginOpRequest request) override;
  void pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId) override;
  // fn must accept a null pointer, and what it captures must live until the engine's thread has
  // run it.
  void withLiveEffects(std::function<void(effects::FxrackHost*)> fn) override;
  void withLivePlugin(std::int32_t lane, const std::string& pluginId,
                      std::function<void(effects::FxrackHost*)> fn) override;
  // Source positions.
  std::vector<engine::SourcePosition> sourcePositions() const override;

 private:
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace tessaro::audio_engine::host
