#pragma once
// The core of the audio engine: made once by the engine session from its options, driven from the
// session's threads, destroyed when the application closes the engine. It owns the project records,
// the rings toward its render thread, the caches and the stems controller, and starts two threads
// of its own, "tso.render" and "tso.ctl". All work with the effects library runs on the message
// thread: the render thread ('render' mode) or the application's thread, in Engine::pump ('caller').
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine/engine_options.h"
#include "engine/engine/records_result.h"
#include "engine/engine/play/play_options.h"
#include "engine/engine/play/timing_record.h"
#include "engine/export/audio_sink.h"
#include "engine/export/export_options.h"
#include "engine/export/export_report.h"
#include "engine/model/change_set.h"

namespace tessaro::audio_engine::model {
struct Project;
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
  // The instruction set of the synth graph: "avx2" or "sse2".
  static std::string isa();

  // The stems requests; without a stems controller they do nothing.
  void configureStems(const std::string& device, std::uint64_t cacheSizeMB);
  void cancelStems(const std::string& audioKey);
  void cancelStemsPrepare(const std::string& prepareId);
  void clearStems(const std::string& audioKey);
  bool hasStems() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::engine
