// The live play of a track whose file changes on disk while it plays, pulled from the output ring
// faster than real time so that the audio cache decodes its windows meanwhile, and compared block
// by block with an undisturbed play:
// - a change that leaves the audio (its mode, a user attribute, a hard link, a rename within its
//   folder, a rating or title that trackdecode writes in place, once or every 400 ms) is heard as
//   if nothing happened, with no note;
// - its audio overwritten in place: a note names the file, and the play goes on with the file as it
//   is now;
// - another file renamed into place under its name, and the records sent again: the play goes on
//   with the new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/cache/live/audio_cache.h"
#include "engine/engine/engine_impl.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace fixtures = codec::testing;

constexpr double kTrackSeconds = 30.0;

// trackdecode's writeTags from a node process of its own: a title or a rating, in turn. The first
// one a file gets makes room for the later ones, which then fit in place.
constexpr const char* kTagWriter = R"(
const [trackdecode, file, n] = [require(process.argv[1]), process.argv[2], Number(process.argv[3])];
trackdecode.writeTags(file, n % 2 === 0 ? { title: `take ${n}` } : { rating: 1 + (n % 5) })
  .then((result) => process.exit(result.success ? 0 : 2));
)";

int writeTags(const fs::path& file) {
  static std::atomic<int> writes{0};
  const std::string addon = std::string(std::getenv("TSO_OUT_DIR")) + "/trackdecode.node";
  return fixtures::runNode({"-e", kTagWriter, addon, file.string(), std::to_string(writes++)});
}

// A tone that steps up every 5 s, so that audio from another place in the file differs.
fs::path steppedTone(const fs::path& file, int base, const std::vector<std::string>& encoding) {
  std::vector<std::string> arguments = {
      "-f", "lavfi", "-i",
      "aevalsrc=0.4*sin(2*PI*(" + std::to_string(base) + "+20*floor(t/5))*t)|0.3*sin(2*PI*(" +
          std::to_string(base + 200) + "+20*floor(t/5))*t):s=44100:d=" + std::to_string(kTrackSeconds)};
  arguments.insert(arguments.end(), encoding.begin(), encoding.end());
  arguments.push_back(file.string());
  fixtures::ffmpeg(arguments);
  return file;
}

timeline::fixtures::ProjectRecords recordsOf(const fs::path& file) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = static_cast<std::int32_t>(kTrackSeconds * 2);
  records.addAudio("a0", shape)["filePath"] = file.string();
  records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
  timeline::fixtures::TrackShape track;
  track.endCue = 56;  // 28 s
  records.addMixTrack("m0", "a0", track);
  return records;
}

// The blocks of a play by their mix time, and the play's notes.
struct Play {
  std::map<double, std::vector<float>> blocks;
  std::vector<std::string> notes;
  bool ended = false;
};

// What runs beside a play: it calls `made` once its change is made, and may go on changing.
using Beside = std::function<void(Engine::Impl& engine, const std::function<void()>& made)>;

// Plays the file as one mix track to its end, or until no block has come for 10 s: the render
// waits for the audio it covers. `during` runs on a thread of its own from the first block at 3 s
// of mix time on, with the engine; the play holds at 6 s until its change is made, however long
// that takes, so that the rest of the play is decoded after it.
Play play(const fs::path& file, const Beside& during = {}) {
  const timeline::fixtures::ProjectRecords records = recordsOf(file);
  EngineOptions options;
  options.messageThread = kMessageThreadRender;
  options.live.waitForCoverage = true;
  auto engine = std::make_unique<Engine::Impl>(std::move(options));
  EXPECT_TRUE(engine->loadProject(records.changeSet()).accepted);
  engine->requestPlay(PlayOptions{});
  Play result;
  std::thread beside;
  std::atomic<bool> made{!during};
  const auto stall = [] { return std::chrono::steady_clock::now() + 10s; };
  auto until = stall();
  std::vector<AudioBlock> taken(1);
  double heardThrough = 0;
  while (!result.ended && std::chrono::steady_clock::now() < until) {
    if (!made.load() && heardThrough >= 6.0) {
      std::this_thread::sleep_for(1ms);
      until = stall();
      continue;
    }
    if (engine->pullBlocks(taken) == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    until = stall();
    const AudioBlock& block = taken[0];
    if (block.meta.endFlag != 0) {
      result.ended = true;
      break;
    }
    if (during && !beside.joinable() && block.meta.mixTime >= 3.0) {
      beside = std::thread(during, std::ref(*engine), [&made] { made.store(true); });
    }
    heardThrough = block.meta.mixTime;
    result.blocks[block.meta.mixTime].assign(block.samples, block.samples + 2 * kBlockFrames);
    // About fifteen times real time: the 28-s play lasts about 2 s.
    std::this_thread::sleep_for(3ms);
  }
  if (beside.joinable()) beside.join();
  EXPECT_TRUE(made.load()) << "the change was made during the play";
  result.notes = engine->playNotes();
  // A play that stopped hands on no notes yet: the audio cache keeps them.
  for (const std::string& note : engine->audioCache()->messages()) {
    if (std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end()) result.notes.push_back(note);
  }
  engine.reset();
  return result;
}

// The first frame of the play that differs from the reference's at the same mix time, as seconds;
// none when all agree (from `from` seconds on).
std::optional<double> firstDifference(const Play& heard, const Play& reference, double from = 0.0) {
  for (const auto& [time, samples] : heard.blocks) {
    if (time + kBlockSeconds <= from) continue;
    const auto found = reference.blocks.find(time);
    if (found == reference.blocks.end()) return time;
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(kBlockFrames); ++frame) {
      if (time + static_cast<double>(frame) / kSampleRate < from) continue;
      if (samples[2 * frame] != found->second[2 * frame] || samples[2 * frame + 1] != found->second[2 * frame + 1]) {
        return time + static_cast<double>(frame) / kSampleRate;
      }
    }
  }
  return std::nullopt;
}

std::string describe(const std::optional<double>& difference) {
  return difference ? "frames unlike the reference's from " + std::to_string(*difference) + " s" : "";
}

class LivePlayFileChanges : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path makeTrack(const std::string& name, int base) {
    const std::string format = GetParam();
    const std::vector<std::string> encoding =
        format == std::string("wav") ? std::vector<std::string>{"-c:a", "pcm_s16le"}
                                     : std::vector<std::string>{"-c:a", "libmp3lame", "-b:a", "192k"};
    return steppedTone(folder.file(name + "." + format), base, encoding);
  }
  fixtures::TempFolder folder;
};

TEST_P(LivePlayFileChanges, AChangeThatLeavesTheAudioIsNotHeard) {
  const fs::path original = makeTrack("original", 300);
  // Its first tags are renamed into place with room to spare: the later writes fit in place.
  ASSERT_EQ(writeTags(original), 0);
  const Play undisturbed = play(original);
  ASSERT_TRUE(undisturbed.ended);
  ASSERT_TRUE(undisturbed.notes.empty()) << undisturbed.notes.front();
  ASSERT_GT(undisturbed.blocks.size(), 25.0 / kBlockSeconds);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    // Made again every 400 ms, five times.
    bool repeated = false;
  };
  const Case cases[] = {
      {"mode changed", [](const fs::path& file) { EXPECT_EQ(::chmod(file.c_str(), 0600), 0); }},
      {"attribute set", [](const fs::path& file) {
         EXPECT_TRUE(::setxattr(file.c_str(), "user.sync", "1", 1, 0) == 0 || errno == ENOTSUP) << errno;
       }},
      {"hard link made", [](const fs::path& file) { fs::create_hard_link(file, file.string() + ".link"); }},
      {"renamed within its folder", [](const fs::path& file) { fs::rename(file, file.string() + ".renamed"); }},
      {"a rating or title written in place", [](const fs::path& file) { EXPECT_EQ(writeTags(file), 0); }},
      {"tags written in place every 400 ms", [](const fs::path& file) { EXPECT_EQ(writeTags(file), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.file(std::string("changed-") + std::to_string(&c - cases) + "." + GetParam());
    fs::copy_file(original, file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const Play disturbed = play(file, [&](Engine::Impl&, const std::function<void()>& made) {
      c.change(file);
      made();
      for (int again = 1; c.repeated && again < 5; ++again) {
        std::this_thread::sleep_for(400ms);
        c.change(file);
      }
    });
    struct stat after {};
    if (::stat(file.c_str(), &after) == 0) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, changed in place";
    }
    EXPECT_TRUE(disturbed.notes.empty()) << disturbed.notes.front();
    EXPECT_TRUE(disturbed.ended) << "the play ran to its end";
    EXPECT_EQ(disturbed.blocks.size(), undisturbed.blocks.size());
    const std::optional<double> difference = firstDifference(disturbed, undisturbed);
    EXPECT_FALSE(difference) << describe(difference);
  }
}

// The file's audio from its first hundredth on overwritten in place with another file's (made the
// same way, so that its bytes lie where this file's did), also where the play has read it already:
// a note names the file and says it changed, and the play goes on with the file as it is now, as a
// play of the changed file gives it.
TEST_P(LivePlayFileChanges, AudioOverwrittenInPlaceIsNamedAndPlayedAsTheFileIsNow) {
  const fs::path original = makeTrack("original", 300);
  const fs::path other = makeTrack("other", 700);
  const std::vector<std::uint8_t> otherBytes = fixtures::readBytes(other);
  const auto overwrite = [&otherBytes](const fs::path& file) {
    const std::size_t from = otherBytes.size() / 100;
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(from));
    stream.write(reinterpret_cast<const char*>(otherBytes.data() + from),
                 static_cast<std::streamsize>(otherBytes.size() - from));
  };
  const fs::path changed = folder.file(std::string("changed.") + GetParam());
  fs::copy_file(original, changed);
  overwrite(changed);
  const Play asItIsNow = play(changed);
  ASSERT_TRUE(asItIsNow.ended);

  const fs::path file = folder.file(std::string("played.") + GetParam());
  fs::copy_file(original, file);
  const Play heard = play(file, [&](Engine::Impl&, const std::function<void()>& made) {
    overwrite(file);
    made();
  });
  const bool named = std::any_of(heard.notes.begin(), heard.notes.end(), [&](const std::string& note) {
    return note.find("cannot decode " + file.string() + ": ") != std::string::npos &&
           note.find("changed on disk") != std::string::npos;
  });
  EXPECT_TRUE(named) << (heard.notes.empty() ? "no note" : heard.notes.front());
  EXPECT_TRUE(heard.ended) << "the play ran to its end";
  // Its last seconds come from the file as it is now.
  const std::optional<double> difference = firstDifference(heard, asItIsNow, 23.0);
  EXPECT_FALSE(difference) << describe(difference);
}

INSTANTIATE_TEST_SUITE_P(Formats, LivePlayFileChanges, ::testing::Values("wav", "mp3"));

// How loud the tone of `frequency` is in the left side of the block (the Goertzel filter).
double toneLevel(const std::vector<float>& block, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / kSampleRate);
  double previous = 0;
  double beforePrevious = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kBlockFrames); ++i) {
    const double value = block[2 * i] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = value;
  }
  const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return 2 * std::sqrt(std::max(power, 0.0)) / kBlockFrames;
}

// A 440-Hz track replaced by a 660-Hz file renamed into place under its name (an editor's save, a
// download) 5 s into the play, and the records sent again: from a few seconds later on the play is
// the 660-Hz file's, sample for sample as its own play gives it.
TEST(LivePlayReplacedFile, ARenamedIntoPlaceFileIsPlayedOnceTheRecordsAreSentAgain) {
  fixtures::TempFolder folder;
  const auto tone = [&](const std::string& name, int frequency) {
    fixtures::ffmpeg({"-f", "lavfi", "-i",
                      "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" +
                          std::to_string(kTrackSeconds),
                      "-ac", "2", "-c:a", "pcm_s16le", folder.file(name).string()});
    return folder.file(name);
  };
  const fs::path file = tone("track.wav", 440);
  const fs::path replacement = tone("replacement.wav", 660);
  const fs::path twin = folder.file("twin.wav");
  fs::copy_file(replacement, twin);
  const Play newFile = play(twin);
  ASSERT_TRUE(newFile.ended);

  const Play heard = play(file, [&](Engine::Impl& engine, const std::function<void()>& made) {
    fs::rename(replacement, file);
    // The records as they were: rev 2 of the same project.
    timeline::fixtures::ProjectRecords records = recordsOf(file);
    EXPECT_TRUE(engine.applyRecords(records.changeSet()).accepted);
    made();
  });
  EXPECT_TRUE(heard.ended);
  EXPECT_TRUE(heard.notes.empty()) << heard.notes.front();
  const auto before = heard.blocks.upper_bound(1.0);
  ASSERT_NE(before, heard.blocks.end());
  EXPECT_GT(toneLevel(before->second, 440), 10 * toneLevel(before->second, 660)) << "440 Hz at first";
  const auto later = heard.blocks.lower_bound(20.0);
  ASSERT_NE(later, heard.blocks.end());
  EXPECT_GT(toneLevel(later->second, 660), 10 * toneLevel(later->second, 440)) << "660 Hz later on";
  const std::optional<double> difference = firstDifference(heard, newFile, 15.0);
  EXPECT_FALSE(difference) << describe(difference);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
