#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;
using codec::testing::TempFolder;

SessionOptions nullDevice(double idleStopSeconds = 0.0) {
  SessionOptions options;
  options.device = DeviceSettings{"", true, idleStopSeconds};
  return options;
}

// A session on the null device after its handshake, with a generated stereo tone of `seconds`.
struct PreviewFixture {
  TempFolder folder;
  std::filesystem::path tone;
  SessionFixture session;
  std::size_t taken = 1;  // the ready event

  explicit PreviewFixture(double seconds = 2.0, double idleStopSeconds = 0.0)
      : tone(codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, seconds, {"-c:a", "pcm_s16le"})),
        session(nullDevice(idleStopSeconds)) {
    session.session->post(kHello);
    EXPECT_EQ(session.log.waitFor(1).at(0)["type"], "ready");
  }

  void post(const json& message) { session.session->post(message.dump()); }
  json load(double start, double end, bool play = true) const {
    return {{"type", "previewLoad"}, {"path", tone.string()}, {"start", start}, {"end", end}, {"play", play}};
  }
  // The events not taken yet up to and with the first that matches (all of them after 10 s).
  template <typename Predicate>
  std::vector<json> until(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<json> events;
    while (true) {
      const auto texts = session.log.texts();
      for (; taken < texts.size(); ++taken) {
        events.push_back(json::parse(texts[taken]));
        if (predicate(events.back())) {
          ++taken;
          return events;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::vector<json> untilState(const std::string& state) {
    return until([&](const json& event) { return isState(event, state); });
  }
  // The events not taken yet, fenced by a listDevices answered after the posts before it.
  std::vector<json> fenced() {
    post({{"type", "listDevices"}});
    auto events = until([](const json& event) { return event["type"] == "devices"; });
    EXPECT_EQ(events.back()["type"], "devices");
    events.pop_back();
    return events;
  }
  static bool isState(const json& event, const std::string& state) {
    return event["type"] == "previewState" && event["state"] == state;
  }
};

std::vector<json> ofType(const std::vector<json>& events, const std::string& type) {
  std::vector<json> matching;
  for (const auto& event : events) {
    if (event["type"] == type) matching.push_back(event);
  }
  return matching;
}

// A position heard soon after a start from `from`: never much before it (the device's latency, 512
// frames), and later by however long the preview thread took to look.
void expectNearStart(double seconds, double from, const std::string& what = {}) {
  EXPECT_GE(seconds, from - 0.03) << what;
  EXPECT_LE(seconds, from + 0.15) << what;
}

TEST(SessionPreview, APlaySendsLoadingPlayingPositionsAndPausedAtTheRegionEnd) {
  PreviewFixture fixture;
  const auto before = std::chrono::system_clock::now();
  // A two-second tone with the region 1.0 s to 1.5 s plays from a fifth into it, 1.1 s.
  fixture.post(fixture.load(0.5, 0.75));
  const auto events = fixture.untilState("paused");
  ASSERT_TRUE(PreviewFixture::isState(events.back(), "paused")) << events.back();
  ASSERT_GE(events.size(), 4u);

  const std::string path = fixture.tone.string();
  EXPECT_EQ(events[0], json({{"type", "previewState"}, {"state", "loading"}, {"path", path}, {"start", 0.5},
                             {"end", 0.75}, {"seconds", 0.0}, {"progress", 0.5}}));
  const json& playing = events[1];
  EXPECT_TRUE(PreviewFixture::isState(playing, "playing")) << playing;
  EXPECT_EQ(playing["duration"], 2.0);
  EXPECT_EQ(playing["totalSamples"], 88200);
  EXPECT_EQ(playing["sampleRate"], 44100);
  EXPECT_FALSE(playing.contains("reason"));
  expectNearStart(playing["seconds"].get<double>(), 1.1);

  const std::vector<json> middle(events.begin() + 2, events.end() - 1);
  const auto positions = ofType(middle, "previewPosition");
  ASSERT_EQ(positions.size(), middle.size()) << "only positions between playing and paused";
  // About 0.4 s of play, at most one position per 50 ms.
  ASSERT_GE(positions.size(), 3u);
  EXPECT_LE(positions.size(), 10u);
  const double hostBefore = std::chrono::duration<double, std::milli>(before.time_since_epoch()).count();
  double last = playing["seconds"].get<double>();
  double lastHost = hostBefore;
  for (const auto& position : positions) {
    const double seconds = position["seconds"].get<double>();
    EXPECT_GE(seconds, last);
    EXPECT_LE(seconds, 1.5);
    EXPECT_DOUBLE_EQ(position["progress"].get<double>(), seconds / 2.0);
    EXPECT_GE(position["hostTime"].get<double>(), lastHost + (lastHost == hostBefore ? 0.0 : 45.0));
    last = seconds;
    lastHost = position["hostTime"].get<double>();
  }
  EXPECT_GT(last, 1.3);

  const json& ended = events.back();
  EXPECT_EQ(ended["reason"], "ended");
  EXPECT_EQ(ended["seconds"], 1.0) << "back at the region start";
  EXPECT_EQ(ended["progress"], 0.5);
}

TEST(SessionPreview, TheRegionIsClampedAndALoadWithoutPlayPausesOnceLoaded) {
  struct Case {
    double start;
    double end;
    double clampedStart;
    double clampedEnd;
  };
  const std::vector<Case> cases = {{0.3, 0.2, 0.3, 0.3}, {-1.0, 0.5, 0.0, 0.5}, {0.25, 7.0, 0.25, 1.0}};
  PreviewFixture fixture;
  for (const auto& entry : cases) {
    fixture.post(fixture.load(entry.start, entry.end, false));
    // A loading preview without autoplay is paused once its load completes; the next load waits for it.
    const auto events = fixture.untilState("paused");
    ASSERT_FALSE(events.empty());
    const json& paused = events.back();
    ASSERT_TRUE(PreviewFixture::isState(paused, "paused")) << paused;
    EXPECT_EQ(paused["start"], entry.clampedStart);
    EXPECT_EQ(paused["end"], entry.clampedEnd);
    EXPECT_EQ(paused["reason"], "request");
    EXPECT_EQ(paused["seconds"], 2.0 * entry.clampedStart);
    EXPECT_EQ(paused["duration"], 2.0);
    const json& loading = events[events.size() - 2];
    EXPECT_TRUE(PreviewFixture::isState(loading, "loading")) << loading;
    EXPECT_EQ(loading["start"], entry.clampedStart);
    EXPECT_EQ(loading["end"], entry.clampedEnd);
    EXPECT_FALSE(loading.contains("duration"));
    fixture.post({{"type", "previewUnload"}});
    EXPECT_TRUE(PreviewFixture::isState(fixture.untilState("unloaded").back(), "unloaded"));
  }
}

TEST(SessionPreview, MessagesThatDoNotApplySendNothing) {
  PreviewFixture fixture;
  // No track yet.
  for (const char* type : {"previewPlay", "previewPause", "previewUnload"}) fixture.post({{"type", type}});
  fixture.post({{"type", "previewSkip"}, {"progress", 0.5}});
  EXPECT_TRUE(fixture.fenced().empty());

  // A file that does not decode fails its load, and plays, skips and pauses then do nothing.
  const auto bad = fixture.folder.file("bad.wav");
  codec::testing::writeBytes(bad, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  fixture.post({{"type", "previewLoad"}, {"path", bad.string()}});
  const auto failed = fixture.untilState("failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(PreviewFixture::isState(failed[0], "loading"));
  EXPECT_EQ(failed[1]["path"], bad.string());
  EXPECT_FALSE(failed[1].value("error", "").empty()) << failed[1];
  EXPECT_FALSE(failed[1].contains("duration"));
  fixture.post({{"type", "previewPlay"}, {"at", 0.1}});
  fixture.post({{"type", "previewSkip"}, {"progress", 0.5}});
  fixture.post({{"type", "previewPause"}});
  EXPECT_TRUE(fixture.fenced().empty()) << "nothing after failed";

  // A loaded, paused track: a skip to the region end or past it, and a pause, do nothing.
  fixture.post(fixture.load(0.25, 0.5, false));
  fixture.untilState("paused");
  fixture.post({{"type", "previewSkip"}, {"progress", 0.5}});
  fixture.post({{"type", "previewSkip"}, {"progress", 3.0}});
  fixture.post({{"type", "previewPause"}});
  EXPECT_TRUE(fixture.fenced().empty());
}

TEST(SessionPreview, PlaysStartWhereAskedAndAPauseKeepsThePosition) {
  PreviewFixture fixture;
  fixture.post(fixture.load(0.25, 0.75, false));
  fixture.untilState("paused");
  struct Case {
    json message;
    double from;  // seconds into the track
  };
  const std::vector<Case> cases = {
      {{{"type", "previewPlay"}, {"at", 0.2}}, 0.7},
      {{{"type", "previewPlay"}, {"at", 5.0}}, 0.5},        // beyond the region's end: its start
      {{{"type", "previewSkip"}, {"progress", 0.0}}, 0.5},  // below the region: its start
      {{{"type", "previewSkip"}, {"progress", 0.625}}, 1.25},
  };
  double paused = 0.0;
  for (const auto& entry : cases) {
    fixture.post(entry.message);
    const auto events = fixture.until([](const json& event) { return event["type"] == "previewPosition"; });
    ASSERT_EQ(events.size(), 2u) << entry.message;
    EXPECT_TRUE(PreviewFixture::isState(events[0], "playing")) << entry.message;
    expectNearStart(events[1]["seconds"].get<double>(), entry.from, entry.message.dump());
    fixture.post({{"type", "previewPause"}});
    const json pause = fixture.untilState("paused").back();
    EXPECT_EQ(pause["reason"], "request");
    paused = pause["seconds"].get<double>();
    EXPECT_GE(paused, entry.from) << entry.message;
    EXPECT_LT(paused, entry.from + 0.5) << entry.message;
  }

  // previewPlay without "at" resumes from the paused position; a second one while playing changes
  // nothing.
  fixture.post({{"type", "previewPlay"}});
  const auto resumed = fixture.until([](const json& event) { return event["type"] == "previewPosition"; });
  expectNearStart(resumed.back()["seconds"].get<double>(), paused);
  fixture.post({{"type", "previewPlay"}});
  fixture.post({{"type", "previewUnload"}});
  const auto unloaded = fixture.untilState("unloaded");
  for (std::size_t i = 0; i + 1 < unloaded.size(); ++i) {
    EXPECT_EQ(unloaded[i]["type"], "previewPosition") << unloaded[i];
  }
  EXPECT_EQ(unloaded.back()["path"], fixture.tone.string());
}

TEST(SessionPreview, RequestsDuringTheLoadDecideHowItStarts) {
  PreviewFixture fixture;
  // "at" of the load: seconds from the region start.
  json load = fixture.load(0.25, 0.75);
  load["at"] = 0.4;
  fixture.post(load);
  expectNearStart(fixture.untilState("playing").back()["seconds"].get<double>(), 0.9);

  // A play right behind a load without play starts it where asked, whether or not the load is done.
  fixture.post(fixture.load(0.0, 1.0, false));
  fixture.post({{"type", "previewPlay"}, {"at", 0.5}});
  const auto started = fixture.untilState("playing");
  expectNearStart(started.back()["seconds"].get<double>(), 0.5);
  for (const auto& event : started) EXPECT_NE(event.value("reason", ""), "ended") << event;

  // A pause right behind a load with play leaves it paused once loaded.
  fixture.post(fixture.load(0.0, 1.0));
  fixture.post({{"type", "previewPause"}});
  const json paused = fixture.untilState("paused").back();
  EXPECT_EQ(paused["reason"], "request");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(fixture.fenced().empty()) << "no play follows";
}

TEST(SessionPreview, AnUnloadDuringPlayStopsItsEventsAndANewLoadReplacesAPlayingTrack) {
  PreviewFixture fixture(4.0);
  fixture.post(fixture.load(0.0, 1.0));
  fixture.untilState("playing");
  // The new track replaces the playing one: "loading" for it and never "paused" for the old one.
  fixture.post(fixture.load(0.5, 1.0));
  const auto events = fixture.untilState("playing");
  for (std::size_t i = 0; i + 2 < events.size(); ++i) EXPECT_EQ(events[i]["type"], "previewPosition") << events[i];
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(PreviewFixture::isState(events[events.size() - 2], "loading"));
  EXPECT_EQ(events.back()["start"], 0.5);
  expectNearStart(events.back()["seconds"].get<double>(), 2.4, "a fifth into the region");

  fixture.post({{"type", "previewUnload"}});
  const json unloaded = fixture.untilState("unloaded").back();
  EXPECT_EQ(unloaded["path"], fixture.tone.string());
  EXPECT_EQ(unloaded["start"], 0.5);
  EXPECT_FALSE(unloaded.contains("reason"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Nothing follows the unload, and a play after it has no track.
  fixture.post({{"type", "previewPlay"}, {"at", 0.0}});
  EXPECT_TRUE(fixture.fenced().empty());
}

TEST(SessionPreview, AMixPlayPausesThePreviewAndAPreviewPlayStopsTheMix) {
  PreviewFixture fixture;
  fixture.post({{"type", "loadProject"},
                {"epoch", 1},
                {"rev", 1},
                {"records", {{"upserts", json::array()}, {"removes", json::array()}}}});
  fixture.post(fixture.load(0.0, 1.0));
  fixture.untilState("playing");
  fixture.post({{"type", "play"}});
  const json paused = fixture.untilState("paused").back();
  EXPECT_EQ(paused["reason"], "mix");
  EXPECT_GT(paused["seconds"].get<double>(), 0.39);
  fixture.session.engine->setPlayState(1);
  const auto calls = fixture.session.engine->snapshot();
  ASSERT_EQ(std::count(calls.begin(), calls.end(), "stop"), 0);

  // The preview's play ends the live play first.
  fixture.post({{"type", "previewPlay"}});
  fixture.untilState("playing");
  const auto after = fixture.session.engine->snapshot();
  EXPECT_EQ(std::count(after.begin(), after.end(), "stop"), 1);
}

TEST(SessionPreview, APlayingPreviewKeepsTheDeviceAwakeAndWakesAnIdleOne) {
  PreviewFixture fixture(4.0, 0.2);
  for (int round = 0; round < 300 && fixture.session.session->deviceRunning(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(fixture.session.session->deviceRunning()) << "closed when idle";
  // The region 0..1 s plays from 0.2 s, longer than the idle time.
  fixture.post(fixture.load(0.0, 0.25));
  fixture.untilState("playing");
  EXPECT_TRUE(fixture.session.session->deviceRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(fixture.session.session->deviceRunning()) << "a playing preview is activity";
  EXPECT_TRUE(PreviewFixture::isState(fixture.untilState("paused").back(), "paused"));
}

TEST(SessionPreview, EveryPreviewKindWithoutADeviceIsUnsupported) {
  SessionFixture fixture;
  fixture.session->post(kHello);
  const std::vector<std::string> kinds = {"previewLoad", "previewPlay", "previewPause", "previewSkip",
                                          "previewUnload"};
  fixture.session->post(R"({"type":"previewLoad","path":"/nowhere.wav"})");
  fixture.session->post(R"({"type":"previewPlay","at":1})");
  fixture.session->post(R"({"type":"previewPause"})");
  fixture.session->post(R"({"type":"previewSkip","progress":0.5})");
  fixture.session->post(R"({"type":"previewUnload"})");
  const auto events = fixture.log.waitFor(6);
  ASSERT_EQ(events.size(), 6u);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(events[i + 1], json({{"type", "error"},
                                   {"code", "unsupported"},
                                   {"message", "the preview plays on an audio device, and there is none"},
                                   {"request", kinds[i]}}));
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
