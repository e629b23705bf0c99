/*
 * Puts a real Session between a test and a FakeEngine: the test posts JSON to the session and sets
 * or reads the engine's side through the Shared state both hold.
 */
#pragma once
// A session over a fake engine, with its events collected.
#include <memory>

#include "engine/host/session/session.h"
#include "engine/host/tests/event_log.h"
#include "engine/host/tests/fake_engine.h"

namespace tessaro::audio_engine::host::testing {

struct SessionFixture {
  std::shared_ptr<FakeEngine::Shared> engine = std::make_shared<FakeEngine::Shared>();
  EventLog log;
  // Declared last, so it is destroyed first, while the log behind its callback still exists.
  std::unique_ptr<Session> session;

  explicit SessionFixture(SessionOptions options = {}) {
    auto shared = engine;
    session = std::make_unique<Session>(std::move(options), log.callback(),
                                        [shared](engine::EngineOptions made) -> std::unique_ptr<SessionEngine> {
                                          shared->events = made.events;
                                          return std::make_unique<FakeEngine>(shared);
                                        });
  }
};

inline const char* kHello = R"({"type":"hello","protocol":{"min":2,"max":2},"appVersion":"1.0"})";

}  // namespace tessaro::audio_engine::host::testing
