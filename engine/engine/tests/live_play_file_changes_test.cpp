// The live play of a track whose file changes on disk while it plays, pulled from the output ring
// faster than real time so that the audio cache decodes its windows meanwhile, and compared block
// by block with an undisturbed play:
// - a change that leaves the audio (its mode, a user attribute, a hard link, a rename within its
//   folder, a rating or title that trackdecode writes in place, once or every 400 ms) is heard as
//   if nothing happened, with no note;
// - its audio overwritten in place: a note names the file, and the play goes on with the file as it
//   is now;
// - another file renamed into place under its name, and the records sent again: the play goes on
//   with the new file;
// - another version of it (another tone, at the same or another rate, in WAV, MP3, FLAC or M4A)
//   renamed into place and the records sent again, once or twice in a play: the play switches once
//   to each version and is then that version's own play, sample for sample.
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
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/cache/live/audio_cache.h"
#include "engine/core/memory/memory_report.h"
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

// The file as one mix track of a 120-bpm project, played until 2 s before the track's end.
timeline::fixtures::ProjectRecords recordsOf(const fs::path& file, double seconds = kTrackSeconds,
                                             int sampleRate = 44100) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = static_cast<std::int32_t>(seconds * 2);
  records.addAudio("a0", shape)["filePath"] = file.string();
  records.record(model::Table::audio, "a0")["sampleRate"] = sampleRate;
  timeline::fixtures::TrackShape track;
  track.endCue = seconds * 2 - 4;
  records.addMixTrack("m0", "a0", track);
  return records;
}

// The blocks of a play by their mix time, and the play's notes.
struct Play {
  std::map<double, std::vector<float>> blocks;
  std::vector<std::string> notes;
  bool ended = false;
  // The bytes of decoded source audio booked when the play reached each whole second of mix time:
  // windows the audio cache keeps and blocks that its windows left in the play's stream cache.
  std::map<int, std::int64_t> decodedBytes;
  // Of a play that does not wait for its audio, the blocks in which it read audio that was not there
  // yet (the session's read misses grew), which it rendered from what it had.
  std::set<double> missed;
  // Synth seconds at which mix time 0 lies: the engine's play position is on the synth's clock.
  double planOffset = 0;
};

// What runs beside a play: it calls `made` once its change is made, and may go on changing.
using Beside = std::function<void(Engine::Impl& engine, const std::function<void()>& made)>;

// Plays the records' mix to its end, or until no block has come for 10 s: the render waits for
// the audio it covers, or, without `waitForCoverage` (the engine's default), plays what is there.
// `during` runs on a thread of its own from the first block at 3 s of mix time on, with the
// engine; the play holds at 6 s until its change is made, however long that takes, so that the
// rest of the play is decoded after it.
// Whether a block already plays what the change beside the play brought.
using ChangeHeard = std::function<bool(const std::vector<float>& block)>;

// The play pulled at about fifteen times real time; once the change beside it is made and until a
// block plays what it brought (`heard`, when given), at real time, as a device would: a play that
// does not wait for its audio then meets the change as a user's would, however busy the machine.
Play play(const timeline::fixtures::ProjectRecords& records, const Beside& during = {}, bool waitForCoverage = true,
          const ChangeHeard& heard = {}) {
  EngineOptions options;
  options.messageThread = kMessageThreadRender;
  options.live.waitForCoverage = waitForCoverage;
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
  std::uint64_t readMisses = 0;
  bool changeHeard = false;
  const auto blockWait = std::chrono::microseconds(static_cast<std::int64_t>(kBlockSeconds * 1e6));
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
    result.planOffset = block.meta.planOffset;
    const int second = static_cast<int>(block.meta.mixTime);
    if (!result.decodedBytes.contains(second)) {
      const auto ledger = core::memory::report({});
      result.decodedBytes[second] =
          ledger.categories[static_cast<int>(core::memory::Category::liveCache)].heap.current;
    }
    std::vector<float>& samples = result.blocks[block.meta.mixTime];
    samples.assign(block.samples, block.samples + 2 * kBlockFrames);
    if (!waitForCoverage && block.meta.readMisses != readMisses) result.missed.insert(block.meta.mixTime);
    readMisses = block.meta.readMisses;
    if (heard && made.load() && !changeHeard && !result.missed.contains(block.meta.mixTime)) {
      changeHeard = heard(samples);
    }
    // About fifteen times real time: the 28-s play lasts about 2 s.
    std::this_thread::sleep_for(heard && made.load() && !changeHeard ? blockWait : std::chrono::microseconds(3ms));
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

Play play(const fs::path& file, const Beside& during = {}) { return play(recordsOf(file), during); }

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

INSTANTIATE_TEST_SUITE_P(Formats, LivePlayFileChanges, ::testing::Values("wav", "mp3"),
                         [](const auto& info) { return std::string(info.param); });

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

// Versions of a track for its replacement: a tone of their own, at a rate of their own, 16 s long.
constexpr double kVersionSeconds = 16.0;

fs::path version(const fixtures::TempFolder& folder, const std::string& format, const std::string& name,
                 int frequency, int rate) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                        "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" +
                                            std::to_string(rate) + ":duration=" + std::to_string(kVersionSeconds),
                                        "-ac", "2"};
  const std::map<std::string, std::vector<std::string>> encodings = {
      {"wav", {"-c:a", "pcm_s16le"}},
      {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"flac", {"-c:a", "flac"}},
      {"m4a", {"-c:a", "aac", "-b:a", "192k"}},
  };
  const auto& encoding = encodings.at(format);
  arguments.insert(arguments.end(), encoding.begin(), encoding.end());
  const fs::path file = folder.file(name + "." + format);
  arguments.push_back(file.string());
  fixtures::ffmpeg(arguments);
  return file;
}

// The version written beside the file under a temporary name and renamed into place, as an editor
// saves it, and the records sent again `settle` later with the record's "sampleRate" given.
void replace(Engine::Impl& engine, const fs::path& file, const fs::path& written, int recordRate,
             std::chrono::milliseconds settle) {
  fs::rename(written, file);
  std::this_thread::sleep_for(settle);
  EXPECT_TRUE(engine.applyRecords(recordsOf(file, kVersionSeconds, recordRate).changeSet()).accepted);
}

// The mix time of the first block from `from` on in which the tone is not alone (10 times the other
// one's level): where the play left a version. A block rendered while its audio was missing says
// nothing of the version it plays.
std::optional<double> leftAt(const Play& heard, int tone, int other, double from = 0.0) {
  for (const auto& [time, samples] : heard.blocks) {
    if (time < from || heard.missed.contains(time)) continue;
    if (!(toneLevel(samples, tone) > 10 * toneLevel(samples, other))) return time;
  }
  return std::nullopt;
}

// Whether the block is one play's up to a frame and the other's from a later one, with between them
// at most kSpliceFrames like neither (a read that the windowed-sinc kernel spreads over both), or at
// most kNoteOverlapFrames that each lie between the two plays' frames: a beat's note starts 12 ms
// before its beat, rising over those 12 ms while the note before it falls, and where one of the two
// reads the channel's new audio and the other the backup (its window not there yet) the block
// cross-fades from one play to the other.
constexpr std::size_t kSpliceFrames = 32;
const std::size_t kNoteOverlapFrames = static_cast<std::size_t>(std::ceil(0.012 * kSampleRate));

bool splices(const std::vector<float>& block, const std::vector<float>& first, const std::vector<float>& second) {
  const std::size_t frames = block.size() / 2;
  const auto same = [&](const std::vector<float>& other, std::size_t frame) {
    return block[2 * frame] == other[2 * frame] && block[2 * frame + 1] == other[2 * frame + 1];
  };
  std::size_t head = 0;
  while (head < frames && same(first, head)) ++head;
  std::size_t tail = frames;
  while (tail > head && same(second, tail - 1)) --tail;
  if (head == 0 || tail == frames) return false;
  if (tail - head <= kSpliceFrames) return true;
  // A blend's rounding may put it a few float steps past either end.
  const auto blends = [&](std::size_t sample) {
    const float low = std::min(first[sample], second[sample]), high = std::max(first[sample], second[sample]);
    return block[sample] >= low - 1e-6f && block[sample] <= high + 1e-6f;
  };
  for (std::size_t sample = 2 * head; sample < 2 * tail; ++sample) {
    if (!blends(sample)) return false;
  }
  return tail - head <= kNoteOverlapFrames;
}

// The blocks from `from` up to `to` that differ from the reference's (or that it lacks), and how many
// are like it. A play that does not wait for its audio renders a block whose audio is not there yet
// from what it has, which says nothing of the audio it plays: such blocks of either play are left
// out. With a fallback, a block like the fallback's own (neither missed), or one that turns from
// one to the other within it, is no odd one either.
struct Compared {
  std::vector<double> odd;
  std::size_t like = 0;
  std::size_t likeFallback = 0;
  // The last of the blocks like the fallback's (or turning), if any.
  double lastFallback = 0;
};

Compared compareBlocks(const Play& heard, const Play& reference, double from,
                       double to = std::numeric_limits<double>::infinity(), const Play* fallback = nullptr) {
  Compared compared;
  for (const auto& [time, samples] : heard.blocks) {
    if (time < from || time >= to || heard.missed.contains(time) || reference.missed.contains(time)) continue;
    const auto found = reference.blocks.find(time);
    if (found != reference.blocks.end() && found->second == samples) {
      ++compared.like;
      continue;
    }
    if (fallback != nullptr && found != reference.blocks.end() && !fallback->missed.contains(time)) {
      const auto kept = fallback->blocks.find(time);
      if (kept != fallback->blocks.end() &&
          (kept->second == samples || splices(samples, kept->second, found->second) ||
           splices(samples, found->second, kept->second))) {
        ++compared.likeFallback;
        compared.lastFallback = time;
        continue;
      }
    }
    compared.odd.push_back(time);
  }
  return compared;
}

std::string listed(const std::vector<double>& times) {
  std::string text = std::to_string(times.size()) + " blocks";
  for (std::size_t i = 0; i < times.size() && i < 12; ++i) text += (i == 0 ? ": " : ", ") + std::to_string(times[i]);
  return text + (times.size() > 12 ? ", ..." : "");
}

// The bytes of decoded audio a play holds at `second` of mix time beyond what the reference holds
// (the reference decoded its version from the start, so it holds at least the windows the play
// decoded of it); none when either play did not reach that second.
std::optional<std::int64_t> moreDecodedBytes(const Play& heard, const Play& reference, int second) {
  const auto heardBytes = heard.decodedBytes.find(second);
  const auto referenceBytes = reference.decodedBytes.find(second);
  if (heardBytes == heard.decodedBytes.end() || referenceBytes == reference.decodedBytes.end()) return std::nullopt;
  return heardBytes->second - referenceBytes->second;
}

// The bytes of one of the audio cache's windows of 88200 stereo frames.
constexpr std::int64_t kWindowBytes = 88200 * 8;

// A 440-Hz track replaced by a 660-Hz version of it, at the same or another rate, 3 s into the play,
// and the records sent again 300 ms later, as they were or with the new version's "sampleRate": the
// play switches once to the new version and from the block after the switch on is sample for sample
// the new file's own play, at its pitch, with no block of the old version nor of the old chunks'
// framing after it; the old version's audio goes with it. So too when the play does not wait for
// the audio it covers, as the engine by default does not, where on a busy machine any play may fall
// behind: the blocks that a play rendered while their audio was not there yet are left out, and a
// block after the switch whose new audio was not there yet may be the old version's, kept as the
// channel's backup, as the old version's own play gives it; every other block is the new file's.
struct Replacement {
  const char* format;
  int oldRate;
  int newRate;
};

// A replacement, and whether the play waits for the audio it covers.
using ReplacementPlay = std::tuple<Replacement, bool>;

std::string replacementName(const ::testing::TestParamInfo<ReplacementPlay>& info) {
  const auto& [row, waitForCoverage] = info.param;
  return std::string(row.format) + "_" + std::to_string(row.oldRate) + "_to_" + std::to_string(row.newRate) +
         (waitForCoverage ? "" : "_without_waiting");
}

class LivePlayReplacedVersion : public ::testing::TestWithParam<ReplacementPlay> {};

TEST_P(LivePlayReplacedVersion, SwitchesOnceToTheNewVersionAtItsPitch) {
  const Replacement& row = std::get<0>(GetParam());
  const bool waitForCoverage = std::get<1>(GetParam());
  fixtures::TempFolder folder;
  const fs::path twin = version(folder, row.format, "twin", 660, row.newRate);
  const Play newFile = play(recordsOf(twin, kVersionSeconds, row.newRate), {}, waitForCoverage);
  ASSERT_TRUE(newFile.ended);
  ASSERT_GT(newFile.blocks.size(), (kVersionSeconds - 3) / kBlockSeconds);
  // Converted to the play's rate, not played at another: 660 Hz, not 660 x 48 / 44.1 nor 660 x 44.1
  // / 48 (2.6 of the filter's bins away, where a 660-Hz block leaks an eighth of its level).
  const auto middle = newFile.blocks.lower_bound(8.0);
  ASSERT_NE(middle, newFile.blocks.end());
  for (const double wrongPitch : {660 * 48000.0 / 44100, 660 * 44100.0 / 48000}) {
    EXPECT_GT(toneLevel(middle->second, 660), 4 * toneLevel(middle->second, wrongPitch)) << wrongPitch;
  }

  // A play that does not wait for its audio plays the old version's audio, kept as the channel's
  // backup, where the new version's is not there yet: that is the old version's own play.
  std::optional<Play> oldFile;
  if (!waitForCoverage) {
    oldFile = play(recordsOf(version(folder, row.format, "old-twin", 440, row.oldRate), kVersionSeconds, row.oldRate),
                   {}, false);
    ASSERT_TRUE(oldFile->ended);
  }

  for (const bool newRecordRate : {false, true}) {
    SCOPED_TRACE(newRecordRate ? "records sent again with the new sampleRate" : "records sent again as they were");
    const std::string name = newRecordRate ? "track-b" : "track-a";
    const fs::path file = version(folder, row.format, name, 440, row.oldRate);
    const fs::path written = version(folder, row.format, name + ".partial", 660, row.newRate);
    const Play heard =
        play(recordsOf(file, kVersionSeconds, row.oldRate), [&](Engine::Impl& engine, const std::function<void()>& made) {
          replace(engine, file, written, newRecordRate ? row.newRate : row.oldRate, 300ms);
          made();
        }, waitForCoverage, [](const std::vector<float>& block) {
          return !(toneLevel(block, 440) > 10 * toneLevel(block, 660));
        });
    EXPECT_TRUE(heard.ended);
    EXPECT_TRUE(heard.notes.empty()) << heard.notes.front();
    // The old version up to the switch, the block of the switch, then the new version's own play.
    const std::optional<double> switchedAt = leftAt(heard, 440, 660);
    ASSERT_TRUE(switchedAt) << "the old version throughout";
    EXPECT_GE(*switchedAt, 3.0);
    // A play that does not wait for its audio plays on while the switch waits for it.
    if (waitForCoverage) {
      EXPECT_LT(*switchedAt, kVersionSeconds - 6) << "switched early enough to hear the new version on";
    }
    const Compared after = compareBlocks(heard, newFile, *switchedAt + kBlockSeconds,
                                         std::numeric_limits<double>::infinity(), oldFile ? &*oldFile : nullptr);
    EXPECT_TRUE(after.odd.empty()) << "after the switch at " << *switchedAt << " s, unlike the new file's play"
                                   << (oldFile ? " and the old one's" : "") << ": " << listed(after.odd);
    EXPECT_GT(after.like, 0u) << "no block of the new file's play after the switch at " << *switchedAt << " s";
    // Looked at 12 s into the play, or, where the play still played the old version's audio then,
    // a second after its last block of it while the play lasts.
    const int second = after.likeFallback == 0 ? 12 : std::max(12, static_cast<int>(after.lastFallback) + 2);
    if (second < kVersionSeconds - 2) {
      const std::optional<std::int64_t> more = moreDecodedBytes(heard, newFile, second);
      ASSERT_TRUE(more);
      // Two windows more, and one more where either play may have decoded a window further ahead
      // than the other by then.
      EXPECT_LE(*more, (waitForCoverage ? 2 : 3) * kWindowBytes)
          << "at " << second << " s, beside the new file's play";
    }
  }
}

const Replacement kReplacements[] = {
    {"wav", 44100, 48000}, {"mp3", 44100, 48000}, {"flac", 44100, 48000}, {"m4a", 44100, 48000},
    {"wav", 48000, 44100}, {"mp3", 48000, 44100}, {"flac", 48000, 44100}, {"m4a", 48000, 44100},
    {"wav", 44100, 44100}, {"mp3", 44100, 44100}, {"flac", 44100, 44100}, {"m4a", 44100, 44100},
};

INSTANTIATE_TEST_SUITE_P(Versions, LivePlayReplacedVersion,
                         ::testing::Combine(::testing::ValuesIn(kReplacements), ::testing::Bool()), replacementName);

// The same track replaced twice in one play: by a 48-kHz version at 3 s, then by a 44.1-kHz one
// once the play has passed 9 s. Each switch comes once, and between and after them the play is
// sample for sample the new version's own.
TEST(LivePlayReplacedTwice, SwitchesOnceToEachVersion) {
  for (const std::string format : {"wav", "flac"}) {
    SCOPED_TRACE(format);
    fixtures::TempFolder folder;
    const fs::path second = version(folder, format, "second", 660, 48000);
    const fs::path third = version(folder, format, "third", 880, 44100);
    const Play secondFile = play(recordsOf(second, kVersionSeconds, 48000));
    const Play thirdFile = play(recordsOf(third, kVersionSeconds, 44100));
    ASSERT_TRUE(secondFile.ended && thirdFile.ended);
    const fs::path file = version(folder, format, "track", 440, 44100);
    double secondAskedAt = 0;
    const Play heard =
        play(recordsOf(file, kVersionSeconds, 44100), [&](Engine::Impl& engine, const std::function<void()>& made) {
          replace(engine, file, second, 48000, 300ms);
          made();
          // However slowly a loaded machine plays, it waits while the play goes on, and gives up on
          // a play that stood still for 20 s.
          double position = engine.playPosition();
          auto deadline = std::chrono::steady_clock::now() + 20s;
          while (position < 9.0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            const double now = engine.playPosition();
            if (now > position) deadline = std::chrono::steady_clock::now() + 20s;
            position = now;
          }
          ASSERT_GE(position, 9.0) << "the play stood still at " << position << " s";
          secondAskedAt = position;
          replace(engine, file, third, 44100, 0ms);
        });
    EXPECT_TRUE(heard.ended);
    EXPECT_TRUE(heard.notes.empty()) << heard.notes.front();
    const std::optional<double> firstSwitch = leftAt(heard, 440, 660);
    ASSERT_TRUE(firstSwitch) << "the first version throughout";
    const std::optional<double> secondSwitch = leftAt(heard, 660, 880, *firstSwitch + kBlockSeconds);
    ASSERT_TRUE(secondSwitch) << "the second version from " << *firstSwitch << " s on";
    // Not before it was asked for, where the render was then: the switch takes a later beat, and the
    // block it is first heard in starts at most a block and a note's 12-ms rise before that beat.
    EXPECT_GE(*secondSwitch, secondAskedAt - heard.planOffset - kBlockSeconds - 0.012);
    EXPECT_LT(*secondSwitch, kVersionSeconds - 3) << "switched early enough to hear the third version on";
    const std::vector<double> betweenOdd =
        compareBlocks(heard, secondFile, *firstSwitch + kBlockSeconds, *secondSwitch).odd;
    EXPECT_TRUE(betweenOdd.empty()) << "from the first switch at " << *firstSwitch << " s to the second at "
                                    << *secondSwitch << " s, unlike the second version's play: " << listed(betweenOdd);
    const std::vector<double> afterOdd = compareBlocks(heard, thirdFile, *secondSwitch + kBlockSeconds).odd;
    EXPECT_TRUE(afterOdd.empty()) << "after the second switch at " << *secondSwitch
                                  << " s, unlike the third version's play: " << listed(afterOdd);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
