// Stem requests and chunk maps through the engine: preparations, separations of whole tracks and
// plans around a position, with the stems controller over the stand-in worker and a source that
// ffmpeg generated, or answered at once without one; chunk maps kept only for the project's audio;
// and the relay that tells the audio cache of failed, ready and unavailable stems on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/live/audio_cache_impl.h"
#include "engine/cache/side_files/source_index.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/project_schedule.h"
#include "engine/engine/stems_relay.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

using codec::testing::TempFolder;
using timeline::fixtures::ProjectRecords;

// The stem reports, kept whole, with a wait for them.
class StemReports final : public testing::RecordingEventSink {
 public:
  void stemsDone(const StemJobInfo& job, const std::string&) override { add([&] { done.push_back(job); }); }
  void stemsPrepared(const PreparedReport& report) override { add([&] { prepared.push_back(report); }); }
  void stemsSeparated(const SeparatedReport& report) override { add([&] { separated.push_back(report); }); }

  template <typename Condition>
  bool waitFor(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), condition);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<StemJobInfo> done;
  std::vector<PreparedReport> prepared;
  std::vector<SeparatedReport> separated;

 private:
  template <typename Change>
  void add(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

// One track of 14 s of a generated tone on audio "a0"; with `vocals` its vocals are turned down, so
// that the play needs its stems.
ProjectRecords oneTrack(const std::filesystem::path& file, bool vocals, int sampleRate = 44100) {
  ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = 32;
  shape.duration = 14.0;  // two stem segments
  nlohmann::json& audio = records.addAudio("a0", shape);
  audio["filePath"] = file.string();
  audio["sampleRate"] = sampleRate;
  records.addMixTrack("m0", "a0");
  if (vocals) records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {32, 0.6}});
  return records;
}

// An engine with the stems controller over the stand-in worker, which answers every request with
// the stems layout: the four stereo stems at 44100 Hz, or with `fast` the mono ones at 22050 Hz.
struct StemsEngine {
  explicit StemsEngine(bool vocals = false, bool fast = false) {
    tone = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 16.0, {"-c:a", "pcm_f32le"});
    const nlohmann::json result = {{"channels", fast ? 1 : 2},
                                   {"device", {{"name", "Fake"}, {"requested", "cpu"}, {"type", "CPU"}}},
                                   {"processTimeMs", 10.0},
                                   {"sampleRate", fast ? 22050 : 44100},
                                   {"speed", 2.0},
                                   {"stems", {"vocals", "bass", "drums", "other"}}};
    std::ofstream(folder.file("script.json")) << nlohmann::json{{"result", result}}.dump();
    EngineOptions options;
    options.events = &reports;
    options.stemCache = folder.file("stems");
    options.stems = StemsOptions{test_folders::tests() / "tso-stems-helper-fake", folder.file("models"),
                                 {"--script", folder.file("script.json").string()}};
    engine = std::make_unique<Engine::Impl>(std::move(options));
    EXPECT_TRUE(engine->loadProject(oneTrack(tone, vocals).changeSet()).accepted);
  }
  ~StemsEngine() { engine.reset(); }

  TempFolder folder;
  std::filesystem::path tone;
  StemReports reports;
  std::unique_ptr<Engine::Impl> engine;
};

TEST(StemRequestsTest, WithoutAStemsControllerAPreparationIsAnsweredAtOnceWithNoJobs) {
  struct Row {
    std::int32_t from;
    std::optional<std::int32_t> to;
    PreparedReport answer;
  };
  const std::vector<Row> rows = {
      {-5, std::nullopt, {"p", 0, 0, 0, 0}},
      {3, 9, {"p", 3, 9, 0, 0}},
      {12, std::nullopt, {"p", 12, 12, 0, 0}},
  };
  StemReports reports;
  EngineOptions options;
  options.events = &reports;
  Engine::Impl engine(std::move(options));
  for (const Row& row : rows) engine.prepareStems("p", row.from, row.to, false, false);
  // Nothing to separate or plan with: no answer, no failure.
  engine.separateStems("a0", "stems");
  engine.planStemsAround(4, true);
  std::vector<PreparedReport> expected;
  for (const Row& row : rows) expected.push_back(row.answer);
  EXPECT_EQ(reports.prepared, expected);
  EXPECT_TRUE(reports.separated.empty());
  Engine::Impl silent{EngineOptions{}};
  silent.prepareStems("p", 0, std::nullopt, false, false);
}

TEST(StemRequestsTest, AnUnknownTrackOrStemTypeIsAnsweredAtOnceAndAKnownTrackIsSeparatedWhole) {
  StemsEngine fixture(false, true);
  Engine::Impl& engine = *fixture.engine;
  engine.separateStems("nowhere", "stems");
  engine.separateStems("a0", "karaoke");
  EXPECT_EQ(fixture.reports.separated, (std::vector<SeparatedReport>{{"nowhere", "stems", 0, 0, false},
                                                                     {"a0", "karaoke", 0, 0, false}}));

  engine.separateStems("a0", "stems-fast");
  ASSERT_TRUE(fixture.reports.waitFor([&] { return fixture.reports.separated.size() == 3; }));
  const SeparatedReport report = fixture.reports.separated.back();
  EXPECT_EQ(report.audioKey, "a0");
  EXPECT_EQ(report.stemType, "stems-fast");
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(report.complete);
  // The parts cover the audio's duration at 44100 Hz in whole segments, from its first frame on.
  std::lock_guard lock(fixture.reports.mutex);
  ASSERT_EQ(fixture.reports.done.size(), static_cast<std::size_t>(report.jobs));
  std::int64_t covered = 0;
  for (const StemJobInfo& job : fixture.reports.done) {
    EXPECT_TRUE(job.wholeTrack);
    EXPECT_EQ(job.stemType, "stems-fast");
    covered = std::max(covered, job.startSample + job.length);
  }
  EXPECT_EQ(covered, 14 * 44100);
}

// A record's duration is only what it claims: a separation covers no more than the audio decodes to
// (the 16 s of the tone), however long the record says it is, in one job of three segments instead
// of one per four segments of the claim (562,000 for a trillion seconds). Where the audio cannot be
// decoded, a record that claims a trillion seconds is separated only as far as any mix plays a
// track: 2^20 beats of at most 15 s, whatever tempo the record gives (a clip plays a tempo out of
// its range at 120 bpm), with the record's diagnostic. Frames count at 44100 Hz, whatever the
// audio's own rate.
TEST(StemRequestsTest, ASeparationCoversTheDecodedAudioAndNeverMoreThanTheLongestMixPlays) {
  constexpr std::int64_t kSegment = 308700;
  for (const int rate : {44100, 48000}) {
    const std::int64_t longest = 1048576LL * 15 * 44100;
    const std::int64_t decoded = 16LL * 44100;
    struct Row {
      const char* name;
      double duration;
      double bpm;
      bool readable;
      std::int64_t end;  // frames
      bool diagnostic;
    };
    for (const Row& row : {Row{"a trillion seconds", 1e12, 120, true, decoded, false},
                           Row{"a trillion seconds at 1000 bpm", 1e12, 1000, true, decoded, false},
                           Row{"a billion seconds", 1e9, 120, true, decoded, false},
                           Row{"a day", 86400, 120, true, decoded, false},
                           Row{"less than the audio", 10, 120, true, 10LL * 44100, false},
                           Row{"a trillion seconds of audio that cannot be read", 1e12, 120, false, longest, true}}) {
      SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(rate) + " Hz");
      StemsEngine fixture;
      Engine::Impl& engine = *fixture.engine;
      const std::filesystem::path tone =
          rate == 44100 ? fixture.tone
                        : codec::testing::makeTone(fixture.folder.file("tone-at-rate.wav"), rate, 2, 16.0, {"-c:a", "pcm_f32le"});
      ProjectRecords records = oneTrack(row.readable ? tone : fixture.folder.file("missing.wav"), false, rate);
      records.record(model::Table::audio, "a0")["duration"] = row.duration;
      records.record(model::Table::audio, "a0")["bpm"] = row.bpm;
      ASSERT_TRUE(engine.applyRecords(records.changeSet()).accepted);
      ::testing::internal::CaptureStderr();
      engine.separateStems("a0", "stems");
      const std::string log = ::testing::internal::GetCapturedStderr();
      const std::string text = "audio/a0 lasts longer than any mix plays (1048576 beats of at most 15 s); the engine "
                               "separates its first 15728640 seconds";
      EXPECT_EQ(log.find(text) != std::string::npos, row.diagnostic) << log;
      StemsController& stems = *engine.stemsController();
      EXPECT_TRUE(stems.hasWork("a0", row.end - 1, row.end));
      const std::int64_t past = (row.end + kSegment - 1) / kSegment * kSegment;
      EXPECT_FALSE(stems.hasWork("a0", past, past + kSegment));
      if (row.readable && !stems.hasWork("a0", past, past + kSegment)) {
        ASSERT_TRUE(fixture.reports.waitFor([&] { return !fixture.reports.separated.empty(); }));
        std::lock_guard lock(fixture.reports.mutex);
        EXPECT_EQ(fixture.reports.separated.back().jobs, 1);
        EXPECT_TRUE(fixture.reports.separated.back().complete);
      }
      stems.cancel("a0");
    }
  }
}

TEST(StemRequestsTest, APreparationRunsToTheEndOfTheMixUnlessItNamesItsEnd) {
  StemsEngine fixture;
  Engine::Impl& engine = *fixture.engine;
  const auto schedule = engine.makeProjectScheduleFrom(engine.project(), 0);
  ASSERT_FALSE(schedule->schedule.beats.empty());
  const std::int32_t end = schedule->schedule.beats.back().beat + 1;
  // No clip calls for stems: nothing to wait for, so the answers come at once.
  engine.prepareStems("to the end", -3, std::nullopt, false, false);
  engine.prepareStems("named", 4, 8, false, false);
  EXPECT_EQ(fixture.reports.prepared,
            (std::vector<PreparedReport>{{"to the end", 0, end, 0, 0}, {"named", 4, 8, 0, 0}}));

  // All stems of every clip: jobs that end before the answer.
  engine.prepareStems("all", 0, std::nullopt, true, true);
  ASSERT_TRUE(fixture.reports.waitFor([&] { return fixture.reports.prepared.size() == 3; }));
  const PreparedReport all = fixture.reports.prepared.back();
  EXPECT_EQ(all.id, "all");
  EXPECT_EQ(all.toBeat, end);
  EXPECT_GT(all.jobs, 0);
  EXPECT_EQ(all.failed, 0);
}

TEST(StemRequestsTest, APlanAroundASeekSeparatesTheStemsTheClipsCallForThere) {
  struct Row {
    std::int32_t beat;
    bool hq;
    const char* type;
  };
  for (const Row& row : std::vector<Row>{{0, false, "stems-fast"}, {-8, true, "stems"}}) {
    StemsEngine fixture(true, !row.hq);
    fixture.engine->planStemsAround(row.beat, row.hq);
    ASSERT_TRUE(fixture.reports.waitFor([&] { return !fixture.reports.done.empty(); })) << row.beat;
    std::lock_guard lock(fixture.reports.mutex);
    const StemJobInfo& first = fixture.reports.done.front();
    EXPECT_EQ(first.audioKey, "a0");
    EXPECT_EQ(first.stemType, row.type);
    EXPECT_EQ(first.startSample, 0);
    EXPECT_FALSE(first.wholeTrack);
  }
}

TEST(StemRequestsTest, AChunkMapIsKeptOnlyForAnAudioOfTheCurrentProject) {
  Engine::Impl engine(EngineOptions{});
  codec::ChunkMap map;
  map.sampleRate = 44100;
  map.originalSampleCount = 4096;
  map.chunks = {{0, 2, 4096, -1, -1}};
  engine.sourceIndex("a0", "before a project", map);
  EXPECT_EQ(engine.sourceIndex()->nameOf("a0"), "");

  ProjectRecords records;
  records.addAudio("a0");
  records.addMixTrack("m0", "a0");
  ASSERT_TRUE(engine.loadProject(records.changeSet()).accepted);
  const std::string derived = engine.sourceIndex()->nameOf("a0");
  engine.sourceIndex("elsewhere", "source-1", map);
  EXPECT_EQ(engine.sourceIndex()->nameOf("elsewhere"), "");
  engine.sourceIndex("a0", "source-1", map);
  EXPECT_EQ(engine.sourceIndex()->nameOf("a0"), "source-1");
  EXPECT_NE(derived, "source-1");
  EXPECT_EQ(engine.sourceIndex()->chunkMap("a0", 44100), map);
}

struct Relay {
  Relay() : cache(std::make_shared<render::AudioCache>(render::AudioCache::Options{})), relay(&sink, cache) {}
  std::set<std::pair<std::string, std::int64_t>> silent() {
    render::AudioCache::Impl& impl = cache->implForTesting();
    std::lock_guard lock(impl.mutex);
    return impl.silentStemSegments;
  }
  bool readsEnabled() {
    render::AudioCache::Impl& impl = cache->implForTesting();
    std::lock_guard lock(impl.mutex);
    return impl.stemReadsEnabled;
  }

  testing::RecordingEventSink sink;
  std::shared_ptr<render::AudioCache> cache;
  Engine::Impl::StemsRelay relay;
};

TEST(StemsRelayTest, AFailedJobLeavesItsSegmentsSilentUnlessItMayComeAgain) {
  using Silent = std::set<std::pair<std::string, std::int64_t>>;
  struct Row {
    const char* code;
    std::int64_t first, length;
    Silent silent;
  };
  const std::vector<Row> rows = {
      {"cancelled", 308700, 617400, {}},
      {"unavailable", 308700, 617400, {}},
      {"timeout", 308700, 617400, {{"k", 1}, {"k", 2}}},
      {"FAILED", 0, 308701, {{"k", 0}, {"k", 1}}},
      {"FAILED", 0, 0, {}},
  };
  for (const Row& row : rows) {
    Relay fixture;
    StemJobInfo job;
    job.audioKey = "k";
    job.startSample = row.first;
    job.length = row.length;
    fixture.relay.stemsFailed(job, row.code, "text");
    EXPECT_EQ(fixture.silent(), row.silent) << row.code << " " << row.first;
    EXPECT_EQ(fixture.sink.events(), (std::vector<std::string>{std::string("stemsFailed k ") + row.code}));
  }
}

TEST(StemsRelayTest, ReadySegmentsAreReadAgainAndTheAvailabilitySaysWhetherStemsAreRead) {
  Relay fixture;
  StemJobInfo job;
  job.audioKey = "k";
  job.length = 3 * 308700;
  fixture.relay.stemsFailed(job, "timeout", "");
  fixture.relay.stemSegmentsReady("k", stems::FileType::stems, {0, 2});
  EXPECT_EQ(fixture.silent(), (std::set<std::pair<std::string, std::int64_t>>{{"k", 1}}));

  EXPECT_TRUE(fixture.relay.available());
  EXPECT_TRUE(fixture.readsEnabled());
  fixture.relay.stemsState(false, "no worker");
  EXPECT_FALSE(fixture.relay.available());
  EXPECT_FALSE(fixture.readsEnabled());
  fixture.cache->setStemReadsEnabled(true);
  fixture.relay.applyAvailability();
  EXPECT_FALSE(fixture.readsEnabled());
  fixture.relay.stemsState(true, "");
  EXPECT_TRUE(fixture.readsEnabled());
  EXPECT_EQ(fixture.sink.events(), (std::vector<std::string>{"stemsFailed k timeout", "stemSegmentsReady k",
                                                             "stemsState unavailable", "stemsState available"}));
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
