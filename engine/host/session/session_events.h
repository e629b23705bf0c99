/*
 * Declares the sink through which the engine reports to its Session, holding nothing but a
 * reference to that session.
 */
#pragma once
// The session's side of the engine's event interface. Called on the engine's threads: every
// operation only queues an event, bumps a counter or forwards a pump request, so no engine thread
// ever waits for the application.
#include "engine/engine/event_sink.h"
#include "engine/host/session/session.h"

namespace tessaro::audio_engine::host {

// Nested in Session because the callbacks use its private members, such as playCounter_, wake and
// requestPump.
class Session::Events : public engine::EventSink {
 public:
  explicit Events(Session& session) : session_(session) {}

  void stemsProgress(const engine::StemJobInfo& job, double progress, double speed,
                     const std::string& device) override;
  void stemsDone(const engine::StemJobInfo& job, const std::string& device) override;
  void stemsFailed(const engine::StemJobInfo& job, const std::string& code, const std::string& message) override;
  void stemsState(bool available, const std::string& reason) override;
  void stemsPrepared(const engine::PreparedReport& report) override;
  void stemsSeparated(const engine::SeparatedReport& report) override;
  // One of three overrides with an empty body, beside sourceStateChanged and engineClosing: the
  // session takes no action on them.
  void stemSegmentsReady(const std::string& audioKey, stems::FileType type,
                         const std::vector<std::int32_t>& segments) override;

  void stateChanged(std::int32_t state) override;
  void blockRendered(std::uint64_t slots, std::uint64_t writeIndex) override;
  void messageWorkQueued() override;
  void sourceStateChanged(std::int32_t source, std::int32_t state) override;
  void pluginLoadFailed(std::int32_t lane, const std::string& pluginId, const std::string& error) override;
  void effectLoadFailed(std::int32_t lane, const std::string& effectId, const std::string& error) override;
  void pluginParameterChanged(std::int32_t lane, const std::string& pluginId, const std::string& parameter,
                              float value) override;
  void pluginState(std::int32_t lane, const std::string& pluginId, const std::string& state) override;
  // The event comes as JSON text and is parsed before it is queued; a text that yields no object
  // is dropped without a notice.
  void pluginHostEvent(const std::string& event) override;
  void playStepFailed(std::int32_t kind, const std::string& text) override;
  void slowStop(const engine::StopTimes& times) override;
  void engineClosing() override;

 private:
  // Session owns this object, so the reference stays valid for its lifetime. Session declares
  // events_ before engine_, and members are destroyed in reverse order, so the sink outlasts the
  // engine that reports through it; keep that order.
  Session& session_;
};

}  // namespace tessaro::audio_engine::host
