/*
 * Checks the streaming wait before an export and the wording of the stem cache message, without a
 * network or real delays. The fixture builds a project and a schedule of notes, and a scripted
 * provider installed in the streaming registry answers for the streamed tracks. The provider also
 * supplies the clock the check reads, so waiting is what moves time forward and minutes of it pass
 * at once. Failures come back as text, which the tests compare whole.
 */
#include "engine/export/checks/export_preflight.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/export/mix/export_cancelled.h"
#include "engine/model/project/project.h"
#include "engine/schedule/export_schedule.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::exporter {
namespace {

using Clock = std::chrono::steady_clock;

// Tracks that become ready (or unavailable) at given seconds of a clock that only waits advance.
class ScriptedProviders final : public codec::StreamProvider {
 public:
  struct Track {
    double readyAt = 0.0;        // seconds; negative: never
    double unavailableAt = -1.0;  // seconds; negative: never
  };

  std::shared_ptr<codec::ByteSource> open(const std::string&, std::string& error) override {
    error = "not here";
    return nullptr;
  }
  std::int32_t availability(const std::string& url, std::string* reason) override {
    // An address no test has scripted makes at() throw std::out_of_range, which failure() doesn't
    // catch, so the test fails instead of passing quietly.
    const Track& track = tracks.at(url);
    // Tested before readiness, so a track that is both ready and unavailable answers 2. The other
    // answers are 0 for ready and 1 for not yet.
    if (track.unavailableAt >= 0 && seconds >= track.unavailableAt) {
      if (reason != nullptr) *reason = "loginRequired";
      return 2;
    }
    return ready(track) ? 0 : 1;
  }
  void setPriority(const std::string& url, double priority) override { priorities.emplace_back(url, priority); }
  void needBy(const std::string&, double) override {}
  void clearNeeds() override {}
  bool waitReady(const std::string& url, double wait) override {
    // Counts calls, not time: a track that is ready at once still adds one, and the clock stays
    // put for it.
    ++waits[url];
    if (ready(tracks.at(url))) return true;
    seconds += wait;
    return ready(tracks.at(url));
  }
  std::int32_t subscribe(codec::StreamListener) override { return 1; }
  void unsubscribe(std::int32_t) override {}

  StreamingWait clock() {
    StreamingWait wait;
    // The lambda holds a bare pointer to this provider, so the provider must outlive the returned
    // wait.
    wait.now = [this] {
      return Clock::time_point() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    return wait;
  }

  std::map<std::string, Track> tracks;
  std::vector<std::pair<std::string, double>> priorities;
  std::map<std::string, int> waits;
  double seconds = 0.0;

 private:
  bool ready(const Track& track) const { return track.readyAt >= 0 && seconds >= track.readyAt; }
};

class StreamingTracks : public ::testing::Test {
 protected:
  void SetUp() override {
    addAudio("local", "/music/local.flac");
    addAudio("s1", "tso-stream://beatport/1");
    addAudio("s2", "tso-stream://beatport/2");
    // s1 comes twice to show that a track is handled once, local has a plain file path, and
    // missing has no audio record; none of these may add a request.
    for (const char* key : {"s1", "local", "s2", "s1", "missing"}) {
      schedule::ScheduledNote note;
      note.audioKey = key;
      schedule_.notes.push_back(note);
    }
  }
  // The registry outlives the fixture, so a provider left in it would reach the next test.
  void TearDown() override { streaming::installProviders(nullptr); }

  void addAudio(const std::string& key, const std::string& path) {
    model::Audio audio;
    audio.key = key;
    audio.filePath = path;
    project_.audio.emplace(key, audio);
  }
  std::shared_ptr<ScriptedProviders> install() {
    auto providers = std::make_shared<ScriptedProviders>();
    // Default tracks are ready at second 0 and never become unavailable; a test overrides what it
    // needs.
    providers->tracks["tso-stream://beatport/1"] = {};
    providers->tracks["tso-stream://beatport/2"] = {};
    streaming::installProviders(providers);
    return providers;
  }
  // Returns the error's text, or an empty string when the check passes. A cancel arrives here too,
  // as its exception is caught as a std::runtime_error.
  std::string failure(const StreamingWait& wait, const std::function<bool()>& isCancelled = {}) {
    try {
      checkStreamingTracks(project_, schedule_, isCancelled, wait);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }

  model::Project project_;
  schedule::ExportSchedule schedule_;
};

TEST_F(StreamingTracks, EachStreamedTrackIsAskedForAndWaitedForOnceInNoteOrder) {
  auto providers = install();
  providers->tracks["tso-stream://beatport/1"].readyAt = 1.0;
  providers->tracks["tso-stream://beatport/2"].readyAt = 0.0;
  EXPECT_EQ(failure(providers->clock()), "");
  const std::vector<std::pair<std::string, double>> priorities = {{"tso-stream://beatport/1", 0.0},
                                                                   {"tso-stream://beatport/2", 1.0}};
  EXPECT_EQ(providers->priorities, priorities);
  // The clock reads 0.25, 0.5, 0.75 and 1.0 after the four waits, and the last finds the track
  // ready.
  EXPECT_EQ(providers->waits["tso-stream://beatport/1"], 4) << "polled in waits of 0.25 s";
  EXPECT_EQ(providers->waits["tso-stream://beatport/2"], 1);
}

TEST_F(StreamingTracks, FailuresCarryTheirTexts) {
  EXPECT_EQ(failure({}), "the mix has streaming tracks, and the engine has no streaming library");
  {
    auto providers = install();
    // Unavailable after 599 s of waiting is unavailable, not late; the limit counts over all tracks.
    providers->tracks["tso-stream://beatport/1"] = {300.0, -1.0};
    // The first track uses up 300 s, so this one fails 299 s into its own wait, just inside the
    // shared limit.
    providers->tracks["tso-stream://beatport/2"] = {-1.0, 599.0};
    EXPECT_EQ(failure(providers->clock()), "streaming track tso-stream://beatport/2 is unavailable: loginRequired");
  }
  {
    auto providers = install();
    providers->tracks["tso-stream://beatport/1"] = {300.0, -1.0};
    providers->tracks["tso-stream://beatport/2"] = {-1.0, -1.0};
    EXPECT_EQ(failure(providers->clock()), "streaming track tso-stream://beatport/2 did not download in time");
    // 300 s go to the first track and 300 to the second; at exactly 600 s one more wait of 0.25 s
    // still runs before the check gives up.
    EXPECT_NEAR(providers->seconds, 600.25, 1e-9);
  }
  {
    auto providers = install();
    providers->tracks["tso-stream://beatport/1"] = {-1.0, -1.0};
    int polls = 0;
    // True on the third poll only, so a check that missed it or polled on would show in the count.
    const std::string text = failure(providers->clock(), [&] { return ++polls == 3; });
    EXPECT_EQ(text, ExportCancelled().what());
    EXPECT_EQ(polls, 3);
  }
  // Without streamed tracks nothing is asked, even without a streaming library.
  schedule_.notes.resize(0);
  // The provider of the last block is still installed until this call.
  streaming::installProviders(nullptr);
  EXPECT_EQ(failure({}), "");
}

TEST(StemCacheText, CountsNamesAndCutsLongOnesAtACharacterBoundary) {
  const std::string phrase = " missing from the stem cache; the render would play silence for them";
  std::string longName = std::string(199, 'n') + "\xC3\xA9" + "tail";  // the character spans bytes 199 and 200
  struct Row {
    std::uint64_t count;
    std::vector<std::string> names;
    std::string expected;
  };
  // The number in brackets comes from the names given, not from the count: 4 segments with 3 names
  // give "and 2 more". A name may have 200 bytes; the long one is cut to 199, since byte 200 would
  // split its two-byte character.
  const Row rows[] = {
      {1, {}, "1 stem segment is" + phrase},
      {3, {}, "3 stem segments are" + phrase},
      {1, {"trackA:vocals"}, "1 stem segment is" + phrase + ": trackA:vocals"},
      {2, {"a", "b"}, "2 stem segments are" + phrase + ": a (and 1 more)"},
      {4, {longName, "b", "c"}, "4 stem segments are" + phrase + ": " + std::string(199, 'n') + "... (and 2 more)"},
      {1, {std::string(200, 'x')}, "1 stem segment is" + phrase + ": " + std::string(200, 'x')},
  };
  for (const Row& row : rows) EXPECT_EQ(stemCacheText(row.count, row.names), row.expected);
  // The head ends before the colon and the names, so messages that differ only in names share it;
  // a text of another kind comes back unchanged.
  EXPECT_EQ(stemCacheMessageHead(stemCacheText(2, {"a", "b"})), "2 stem segments are" + phrase);
  EXPECT_EQ(stemCacheMessageHead("the plugin host crashed"), "the plugin host crashed");
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
