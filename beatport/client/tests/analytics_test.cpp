// The analytics event store, play analytics with its sessions and heat maps, and the device link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "beatport/client/analytics/playback_analytics.h"
#include "beatport/client/analytics/position_ring.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/client_logger.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/event_store.h"
#include "beatport/client/store/state_files.h"
#include "beatport/client/tests/asset_fixture.h"

namespace beatport {
namespace {

using testing::ServiceHarness;
using testing::SignedInClient;
using testing::TempFolder;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::vector<std::string> eventFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : listFolder(folder)) {
    if (entry.name.size() > 7 && entry.name.compare(entry.name.size() - 7, 7, ".ev.txt") == 0) names.push_back(entry.name);
  }
  return names;
}

TEST(EventStore, EventsWaitOnDiskUntilTheUserIsOnline) {
  tessaro::testing::BeatportService service;
  service.route("POST", "/v4/events/play/", {{"status", 201}});
  HttpClient dispatcher(service.apiUrl(), 10);
  dispatcher.setCaBundlePath(service.caBundle());
  TempFolder folder;
  std::atomic<bool> online{false};
  EventStore store(obtainLogger("events-test", Config()), dispatcher, folder.path(), [&] { return online.load(); },
                   std::chrono::milliseconds(100));
  const std::string body = "{\"item_id\": 5, \"heatmap\": \"[" + std::string(30000, '1') + "]\"}";
  store.post("/events/play/", body);
  ASSERT_EQ(eventFiles(folder.path()).size(), 1u);
  const std::string file = folder.file(eventFiles(folder.path()).front());
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(readWholeFile(file)->find("events"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(service.requests().empty());
  online = true;
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("POST", "/v4/events/play/").size() == 1; }));
  const auto sent = service.requestsTo("POST", "/v4/events/play/").at(0);
  EXPECT_EQ(nlohmann::json::parse(sent["body"].get<std::string>())["heatmap"].get<std::string>().size(), 30002u);
  EXPECT_TRUE(waitFor([&] { return eventFiles(folder.path()).empty(); }));
}

TEST(EventStore, FilesThatCannotBeSentAreDeletedUnsent) {
  tessaro::testing::BeatportService service;
  service.route("POST", "/v4/events/session/", {{"status", 500}, {"body", "down"}});
  HttpClient dispatcher(service.apiUrl(), 10);
  dispatcher.setCaBundlePath(service.caBundle());
  TempFolder folder;
  // Undecipherable, unparsable, and an event whose address is not an event path.
  writePrivateFile(folder.file("1700000000.11111.ev.txt"), "garbage");
  writeStateFile(deriveEventKey(1700000001), folder.file("1700000001.22222.ev.txt"), "{not json");
  writeStateFile(deriveEventKey(1700000002), folder.file("1700000002.33333.ev.txt"),
                 "{\"uri\":\"https://elsewhere.example/collect\",\"payload\":{}}");
  writeStateFile(deriveEventKey(1700000003), folder.file("1700000003.44444.ev.txt"), "{\"uri\":\"/events/session/\",\"payload\":7}");
  writeStateFile(deriveEventKey(1700000004), folder.file("1700000004.55555.ev.txt"), "{\"uri\":\"/events/session/\",\"payload\":{\"a\":1}}");
  {
    EventStore store(obtainLogger("events-test", Config()), dispatcher, folder.path(), [] { return true; }, std::chrono::milliseconds(50));
    ASSERT_TRUE(waitFor([&] { return eventFiles(folder.path()).empty(); }));
  }
  EXPECT_TRUE(waitFor([&] { return service.requests().size() == 1; }));
  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);  // only the good one, refused by the service and gone all the same
  EXPECT_EQ(sent[0]["body"], R"({"a":1})");
}

struct SentEvents {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> events;
  PlaybackAnalytics::Send sink() {
    return [this](const std::string& path, const std::string& body) {
      std::lock_guard<std::mutex> guard(lock);
      events.emplace_back(path, body);
    };
  }
  std::vector<std::pair<std::string, std::string>> to(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& event : events) {
      if (event.first == path) found.push_back(event);
    }
    return found;
  }
};

class PlayAnalytics : public ::testing::Test {
 protected:
  std::unique_ptr<PlaybackAnalytics> make(std::string deviceName = "", std::uint64_t lengthMs = 354000,
                                          std::chrono::milliseconds idle = std::chrono::seconds(600)) {
    return std::make_unique<PlaybackAnalytics>(
        obtainLogger("analytics-test", Config()), sent.sink(), folder.path(), DeviceStrings{"device", "client", "1.0", "v2.12.0"},
        [lengthMs](std::uint64_t reader) { return PlayEventData{true, reader * 10, ".128k.aac", lengthMs}; }, std::move(deviceName),
        ring, 5, idle);
  }
  nlohmann::json playOf(std::size_t index = 0) {
    return nlohmann::json::parse(sent.to("/events/play/").at(index).second);
  }

  TempFolder folder;
  PositionRing ring;
  SentEvents sent;
};

TEST_F(PlayAnalytics, StepsOfAPlayFillItsHeatMap) {
  auto analytics = make();
  analytics->start();
  analytics->readerOpened(7, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (std::int32_t position = 0; position <= 10000; position += 100) ring.record(7, position);
  ring.record(7, 10050);   // within the slot: nothing
  ring.record(7, 10250);   // two slots on: counts the slot left
  ring.record(7, 50000);   // a seek counts nothing
  ring.record(7, 49900);   // one slot back counts
  ring.record(7, 9999999); // beyond the track
  ring.record(8, 100);     // a reader that was never opened
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(analytics->isPlaying());
  analytics->readerClosed(7);
  ASSERT_TRUE(waitFor([&] { return sent.to("/events/play/").size() == 1; }));
  const nlohmann::json play = playOf();
  EXPECT_EQ(play["item_id"], 70);
  EXPECT_EQ(play["play_time_seconds"], 10);
  EXPECT_EQ(play["play_count"], 1);
  EXPECT_EQ(play["offline"], 0);
  EXPECT_EQ(play["stream_quality"], ".128k.aac");
  const nlohmann::json heat = nlohmann::json::parse(play["heatmap"].get<std::string>());
  ASSERT_EQ(heat.size(), 3541u);
  for (int slot = 0; slot < 100; ++slot) EXPECT_EQ(heat[slot], 1) << slot;
  EXPECT_EQ(heat[100], 1);
  EXPECT_EQ(heat[101], 0);
  EXPECT_EQ(heat[102], 0);
  EXPECT_EQ(heat[500], 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_FALSE(analytics->isPlaying());
  analytics.reset();  // shutdown ends the open session
  const auto sessions = sent.to("/events/session/");
  ASSERT_EQ(sessions.size(), 1u);
  const nlohmann::json session = nlohmann::json::parse(sessions[0].second);
  EXPECT_EQ(session["session_end_trigger"], "shutdown");
  EXPECT_EQ(session["item_ids"], nlohmann::json::array({70}));
  EXPECT_EQ(session["session_id"], play["session_id"]);
}

TEST_F(PlayAnalytics, AnIdleSessionEndsAndReportsItsOpenPlays) {
  auto analytics = make("", 354000, std::chrono::milliseconds(300));
  analytics->start();
  analytics->readerOpened(1, true);
  analytics->readerOpened(2, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ring.record(1, 0);
  ring.record(1, 100);
  ring.record(2, 0);
  ASSERT_TRUE(waitFor([&] { return sent.to("/events/session/").size() == 1; }, std::chrono::seconds(5)));
  const auto plays = sent.to("/events/play/");
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(plays[0].second)["offline"], 1);
  const nlohmann::json session = nlohmann::json::parse(sent.to("/events/session/")[0].second);
  EXPECT_EQ(session["session_end_trigger"], "10min_timeout");
  EXPECT_EQ(session["item_ids"], nlohmann::json::array({10, 20}));
  // The readers left the session: their later positions open nothing.
  ring.record(1, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  analytics->stopForLogout();
  EXPECT_EQ(sent.to("/events/session/").size(), 1u);
  EXPECT_TRUE(listFolder(folder.path()).empty());
}

TEST_F(PlayAnalytics, UnclosedSessionsOfAnEarlierRunAreReported) {
  std::ofstream(folder.file("abc.session.txt")).close();
  std::ofstream(folder.file("broken.txt")).close();
  auto analytics = make("Studio \"A\"");
  const auto sessions = sent.to("/events/session/");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].second,
            "{\n"
            "      \"version\": 1,\n"
            "      \"session_id\": \"abc\",\n"
            "      \"session_timestamp\": 0,\n"
            "      \"session_duration\": 0,\n"
            "      \"session_end_trigger\": \"shutdown\",\n"
            "      \"device_name\": \"Studio \\\"A\\\"\",\n"
            "      \"item_ids\": []\n"
            "      }");
  EXPECT_FALSE(isRegularFile(folder.file("abc.session.txt")));
  EXPECT_TRUE(isRegularFile(folder.file("broken.txt")));
  PlaybackSession session;
  session.sessionId = "s";
  EXPECT_EQ(sessionBody(session, "logout", ""),
            "{\n      \"version\": 1,\n      \"session_id\": \"s\",\n      \"session_timestamp\": 0,\n      \"session_duration\": 0,\n"
            "      \"session_end_trigger\": \"logout\",\n      \n      \"item_ids\": []\n      }");
}

TEST_F(PlayAnalytics, AHugeTrackLengthKeepsItsHeatMapBounded) {
  auto analytics = make("", 0xFFFFFFFFFFFFULL);
  analytics->start();
  analytics->readerOpened(3, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ring.record(3, 0);
  ring.record(3, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  analytics->readerClosed(3);
  ASSERT_TRUE(waitFor([&] { return sent.to("/events/play/").size() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(playOf()["heatmap"].get<std::string>()).size(), PlaybackAnalytics::kMaxSlots);
}

TEST(DeviceLink, APlayingClientBeatsAndHearsAnotherDevice) {
  ServiceHarness harness;
  harness.service().route("GET", "/v4/my/link/heartbeat/", nlohmann::json::array({{{"json", {}}}, {{"status", 409}}}));
  SignedInClient user(harness);
  user.serveTrack(5, 2000);
  user.owner().reportPosition(nullptr, 5);  // before anything plays: nothing
  testing::ReaderLog log;
  AssetReader* reader = user.owner().openTrackReader(&testing::ReaderLog::callback, &log, 5);
  ASSERT_TRUE(log.final());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(harness.service().requestsTo("GET", "/v4/my/link/heartbeat/").empty());
  std::atomic<bool> playing{true};
  std::thread positions([&] {
    for (std::int32_t position = 0; playing; position += 100) {
      user.owner().reportPosition(reader, position);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  bool stopped = false;
  while (auto event = user.events().next(std::chrono::seconds(5))) {
    if (event->code == toInt(partnerEvent::StopPlayback)) {
      EXPECT_EQ(event->text, "Stop playback.");
      stopped = true;
      break;
    }
  }
  playing = false;
  positions.join();
  EXPECT_TRUE(stopped);
  const auto beats = harness.service().requestsTo("GET", "/v4/my/link/heartbeat/");
  ASSERT_GE(beats.size(), 2u);
  EXPECT_EQ(beats[0]["headers"]["x-link-device-id"], user.owner().impl().deviceId);
}

}  // namespace
}  // namespace beatport
