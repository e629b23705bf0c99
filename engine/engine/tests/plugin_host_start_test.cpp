// The live effects host when the effects library refuses to start the plug-in host with a reason
// that is not UTF-8 text (the effects library shim of testing/fxrack-shim gives it): the refusal is
// reported with the reason's bad bytes replaced, the host still hears the plug-ins' parameter
// changes, and a restart answers false while the refusal lasts and starts the plug-in host once it
// ends. The engine runs in 'caller' mode with the test's thread as the application's thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/effects/fxrack_host.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;

const std::string& shim() {
  static const std::string path = effects::testing::shimPath("libtso_fxrack_shim.so");
  return path;
}

void refusePluginHostStart(const char* reason) {
  effects::testing::shimExport<void (*)(const char*)>(shim(), "tsoShimRefusePluginHostStart")(reason);
}

// What the session would send of the plug-in host and its plug-ins' editors.
class HostEvents final : public testing::RecordingEventSink {
 public:
  void pluginHostEvent(const std::string& event) override { hostEvents.push_back(event); }
  void pluginParameterChanged(std::int32_t lane, const std::string& pluginId, const std::string& parameter,
                              float value) override {
    parameterChanges.push_back(std::to_string(lane) + " " + pluginId + " " + parameter + " " + std::to_string(value));
  }
  std::vector<std::string> hostEvents;
  std::vector<std::string> parameterChanges;
};

struct Fixture {
  Fixture() {
    EXPECT_TRUE(effects::testing::configureShim(shim(), TSO_IE_FULL_VERSION, sizeof(TsoIeFullAbi)));
    fs::create_directories(folder.file("assets"));
    EngineOptions options;
    options.messageThread = kMessageThreadCaller;
    options.events = &events;
    exporter::EffectsOptions effects;
    effects.library = shim();
    effects.assets = folder.file("assets");
    options.effects = effects;
    engine = std::make_unique<Engine::Impl>(std::move(options));
    engine->markMessageThread();
  }
  ~Fixture() {
    engine.reset();
    ::unsetenv("TSO_PLUGIN_HOST_PATH");
  }
  // A "restartPluginHost" request as the session runs it: on the message thread, over the live host.
  std::string restart() {
    std::string answer = "not run";
    engine->withLiveEffects([&answer](effects::FxrackHost* host) {
      try {
        answer = host == nullptr ? "no host" : host->restartPluginHost() ? "true" : "false";
      } catch (const std::exception& error) {
        answer = std::string("threw: ") + error.what();
      }
    });
    engine->pumpMessageThread();
    return answer;
  }
  // The type and reason of every host event so far.
  std::vector<std::pair<std::string, std::string>> hostEvents() const {
    std::vector<std::pair<std::string, std::string>> read;
    for (const std::string& event : events.hostEvents) {
      const nlohmann::json parsed = nlohmann::json::parse(event, nullptr, false);
      read.emplace_back(parsed.is_object() ? std::make_pair(parsed.value("type", ""), parsed.value("reason", ""))
                                           : std::make_pair(std::string("unreadable"), event));
    }
    return read;
  }

  codec::testing::TempFolder folder;
  HostEvents events;
  std::unique_ptr<Engine::Impl> engine;
};

TEST(PluginHostStartTest, AReasonThatIsNotUtf8IsSentReplacedAndTheHostStillListensAndRestarts) {
  Fixture fixture;
  // A Latin-1 folder name and a stray byte, as a library might pass on a system's text.
  refusePluginHostStart("no plug-in host at /opt/pl\xfcgins\xff");
  const std::string replaced = "no plug-in host at /opt/pl\xef\xbf\xbdgins\xef\xbf\xbd";
  effects::FxrackHost* host = fixture.engine->liveHost();
  ASSERT_NE(host, nullptr);
  using Events = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, std::string> failed{"startFailed", replaced};
  EXPECT_EQ(fixture.hostEvents(), Events{failed});
  EXPECT_EQ(fixture.events.hostEvents,
            std::vector<std::string>{R"({"allPlugins":true,"crashCount":0,"pluginName":"","reason":")" + replaced +
                                     R"(","type":"startFailed"})"});

  // A plug-in's editor that is shown reports a parameter change.
  effects::testing::shimExport<void (*)(std::int32_t)>(shim(), "tsoShimAnswerEditors")(1);
  const auto change = effects::testing::shimExport<bool (*)(std::int32_t, const char*, const char*, const char*, float)>(
      shim(), "tsoShimChangeParameter");
  ASSERT_TRUE(change(2, "gain", "Gain", "7", 0.25f));
  EXPECT_EQ(fixture.events.parameterChanges, std::vector<std::string>{"2 gain 7 " + std::to_string(0.25f)});

  // While the library refuses, a restart is a start that fails again, said again.
  EXPECT_EQ(fixture.restart(), "false");
  EXPECT_EQ(fixture.hostEvents(), (Events{failed, failed}));

  refusePluginHostStart(nullptr);
  ::setenv("TSO_PLUGIN_HOST_PATH", fs::absolute(test_folders::out() / "Tessaro Plugin Host").c_str(), 1);
  EXPECT_EQ(fixture.restart(), "true");
  EXPECT_EQ(fixture.hostEvents(), (Events{failed, failed, {"recovered", ""}}));
  EXPECT_STREQ(effects::pluginHostStateName(host->pluginHostStatus().state), "running");
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
