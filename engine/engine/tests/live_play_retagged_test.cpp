// The live play of a track that another program re-tags while it plays: a 60-s MP3 whose ID3 tag
// alternates between a 6-MB and a 1-kB cover 40 times, written by python3's mutagen in a process of
// its own, by rename or in place (which moves the audio within the file); one with a second name in
// another folder, given such covers 10 times by trackdecode's writeTags, which rewrites it in place
// through its journal; and one that a file of other audio replaces, renamed into place 40 times.
// The play is pulled from the output ring at about eight times real time, so that the audio cache
// decodes its windows while the file changes, and compared, block by block, with an undisturbed
// play of the same project: none of these changes the audio of the file the play holds (a file
// renamed into place is another one, and the records are not sent again), and the play is heard
// whole, as if nothing happened.
#include <gtest/gtest.h>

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

constexpr double kTrackSeconds = 60.0;
constexpr int kWrites = 40;
constexpr int kLinkedWrites = 10;

// Debian's python3 with its mutagen. "rename" tags a copy and renames it into place, as most tag
// editors save; "inplace" is mutagen's own save, which moves the audio within the file itself;
// "replace" renames a copy of another file into place.
constexpr const char* kTagger = R"(
import os, shutil, sys, time
from mutagen.id3 import APIC, ID3, ID3NoHeaderError, TIT2
path, mode, count, other = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
covers = [os.urandom(6 << 20), os.urandom(1024)]
for i in range(count):
    target = path + '.tagging' if mode != 'inplace' else path
    if mode == 'replace':
        shutil.copyfile(other, target)
        os.replace(target, path)
        time.sleep(0.1)
        continue
    if mode == 'rename':
        shutil.copyfile(path, target)
    try:
        tags = ID3(target)
    except ID3NoHeaderError:
        tags = ID3()
    tags.delall('APIC')
    tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='cover', data=covers[i % 2]))
    tags.add(TIT2(encoding=3, text='take %d' % i))
    tags.save(target)
    if mode == 'rename':
        os.replace(target, path)
    time.sleep(0.1)
)";

// trackdecode's writeTags of the same covers in turn, in a node process of its own.
constexpr const char* kTrackdecodeTagger = R"(
const [trackdecode, file, count] = [require(process.argv[1]), process.argv[2], Number(process.argv[3])];
const covers = [Buffer.alloc(6 << 20, 0x5a), Buffer.alloc(1024, 0xa5)];
(async () => {
  for (let i = 0; i < count; i += 1) {
    const written = await trackdecode.writeTags(file, { title: `take ${i}`,
      coverArt: { data: covers[i % 2], mimeType: 'image/jpeg' } });
    if (!written.success) process.exit(2);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})();
)";

// A tag writer that saves in place without end: it rewrites a byte of the ID3 tag (with the same
// value) and sets new times, again and again, until the stop file shows or a minute passed.
constexpr const char* kEndlessTagger = R"(
import os, sys, time
path, stop = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_WRONLY)
byte = open(path, 'rb').read(1)
ends, n = time.monotonic() + 60, 0
while not os.path.exists(stop) and time.monotonic() < ends:
    n += 1
    os.pwrite(fd, byte, 0)
    os.utime(fd, ns=(6000000000000000000 + n, 6000000000000000000 + n))
)";

// The blocks of a play by their mix time, and the play's notes.
struct Play {
  std::map<double, std::vector<float>> blocks;
  std::vector<std::string> notes;
  bool ended = false;
};

// An engine that plays the file as one mix track, its audio cache waiting for the audio it covers.
std::unique_ptr<Engine::Impl> playing(const fs::path& file) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = static_cast<std::int32_t>(kTrackSeconds * 2);
  records.addAudio("a0", shape)["filePath"] = file.string();
  records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
  timeline::fixtures::TrackShape track;
  track.endCue = 110;  // 55 s
  records.addMixTrack("m0", "a0", track);

  EngineOptions options;
  options.messageThread = kMessageThreadRender;
  options.live.waitForCoverage = true;
  auto engine = std::make_unique<Engine::Impl>(std::move(options));
  EXPECT_TRUE(engine->loadProject(records.changeSet()).accepted);
  engine->requestPlay(PlayOptions{});
  return engine;
}

// Plays the file to its end, or until no block has come for 10 s: the render waits for the audio it
// covers, so a window that cannot be decoded stops it (a device's play would hear silence there).
// `during` runs beside the play from its first block.
Play play(const fs::path& file, const std::function<void()>& during = {}) {
  std::unique_ptr<Engine::Impl> engine = playing(file);
  Play result;
  std::thread beside;
  auto until = std::chrono::steady_clock::now() + 10s;
  std::vector<AudioBlock> taken(1);
  while (!result.ended && std::chrono::steady_clock::now() < until) {
    if (engine->pullBlocks(taken) == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    until = std::chrono::steady_clock::now() + 10s;
    const AudioBlock& block = taken[0];
    if (block.meta.endFlag != 0) {
      result.ended = true;
      break;
    }
    if (result.blocks.empty() && during) beside = std::thread(during);
    result.blocks[block.meta.mixTime].assign(block.samples, block.samples + 2 * kBlockFrames);
    // About eight times real time: the 55 s play lasts about 7 s.
    std::this_thread::sleep_for(5ms);
  }
  if (beside.joinable()) beside.join();
  result.notes = engine->playNotes();
  // A play that stopped hands on no notes yet: the audio cache keeps them.
  for (const std::string& note : engine->audioCache()->messages()) {
    if (std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end()) result.notes.push_back(note);
  }
  engine.reset();
  return result;
}

TEST(LivePlayRetaggedTest, ATrackReTaggedOrReplacedWhileItPlaysIsHeardWholeAndInPlace) {
  const char* out = std::getenv("TSO_OUT_DIR");
  ASSERT_NE(out, nullptr) << "TSO_OUT_DIR names the folder that holds trackdecode.node (ctest sets it)";
  codec::testing::TempFolder folder;
  // A tone that glides, so that audio from another place in the file differs from the right place.
  const fs::path original = folder.file("glide.mp3");
  codec::testing::ffmpeg({"-f", "lavfi", "-i",
                          "aevalsrc=0.4*sin(2*PI*(300+8*t)*t)|0.3*sin(2*PI*(500+5*t)*t):s=44100:d=" +
                              std::to_string(kTrackSeconds),
                          "-c:a", "libmp3lame", "-b:a", "192k", original.string()});
  const fs::path other = folder.file("other.mp3");
  codec::testing::ffmpeg({"-f", "lavfi", "-i",
                          "aevalsrc=0.4*sin(2*PI*(700+3*t)*t)|0.3*sin(2*PI*(900+2*t)*t):s=44100:d=" +
                              std::to_string(kTrackSeconds),
                          "-c:a", "libmp3lame", "-b:a", "192k", other.string()});
  const Play undisturbed = play(original);
  ASSERT_TRUE(undisturbed.ended);
  ASSERT_TRUE(undisturbed.notes.empty()) << undisturbed.notes.front();
  ASSERT_GT(undisturbed.blocks.size(), 50.0 / kBlockSeconds);

  const std::string trackdecode = std::string(out) + "/trackdecode.node";
  for (const char* mode : {"rename", "inplace", "linked", "replace"}) {
    SCOPED_TRACE(mode);
    const fs::path file = folder.file(std::string(mode) + ".mp3");
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    const bool linked = mode == std::string("linked");
    if (linked) {
      fs::create_directory(folder.file("elsewhere"));
      fs::create_hard_link(file, folder.file("elsewhere") / file.filename());
    }
    int taggerStatus = -1;
    const Play disturbed = play(file, [&] {
      taggerStatus =
          linked ? codec::testing::runNode(
                       {"-e", kTrackdecodeTagger, trackdecode, file.string(), std::to_string(kLinkedWrites)})
                 : codec::testing::runProgram("/usr/bin/python3", {"-c", kTagger, file.string(), mode,
                                                                   std::to_string(kWrites), other.string()});
    });
    ASSERT_EQ(taggerStatus, 0) << "the tagger ran";
    if (linked) {
      EXPECT_TRUE(fs::equivalent(file, folder.file("elsewhere") / file.filename())) << "rewritten in place";
    }
    EXPECT_TRUE(disturbed.notes.empty()) << disturbed.notes.front();
    EXPECT_TRUE(disturbed.ended) << "the play ran to its end";
    EXPECT_EQ(disturbed.blocks.size(), undisturbed.blocks.size());
    // Every frame heard is the undisturbed play's.
    std::size_t differing = 0;
    std::string first;
    for (const auto& [time, samples] : disturbed.blocks) {
      const auto found = undisturbed.blocks.find(time);
      ASSERT_NE(found, undisturbed.blocks.end()) << "a block at " << time << " s";
      for (std::size_t frame = 0; frame < static_cast<std::size_t>(kBlockFrames); ++frame) {
        const float left = samples[2 * frame], right = samples[2 * frame + 1];
        if (left == found->second[2 * frame] && right == found->second[2 * frame + 1]) continue;
        if (differing++ == 0) first = std::to_string(time + static_cast<double>(frame) / kSampleRate);
      }
    }
    EXPECT_EQ(differing, 0u) << "frames unlike the undisturbed play's, the first at " << first << " s";
    std::cout << "[          ] " << mode << ": " << disturbed.blocks.size() << " of "
              << undisturbed.blocks.size() << " blocks"
              << (disturbed.notes.empty() ? "" : ", " + disturbed.notes.front()) << "\n";
  }
}

// A tagger that saves the playing track in place without end holds the audio cache's reads of it
// (each waits for the saves to end, as a tag editor's end soon); the engine closes at once all the
// same, while the tagger still saves. Reads that did not hear the close would wait on for the longest
// change, half a minute. On a busy machine the tagger, taking turns with the reads, may leave them a
// state to take now and then, and the play go on: the engine must close at once then too.
TEST(LivePlayRetaggedTest, AnEngineClosesAtOnceWhileATaggerSavesThePlayingTrackWithoutEnd) {
  codec::testing::TempFolder folder;
  const fs::path file = folder.file("endless.mp3");
  codec::testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" +
                                                   std::to_string(kTrackSeconds),
                          "-c:a", "libmp3lame", "-b:a", "192k", file.string()});
  std::unique_ptr<Engine::Impl> engine = playing(file);
  std::vector<AudioBlock> taken(1);
  auto until = std::chrono::steady_clock::now() + 10s;
  bool began = false;
  while (!(began = engine->pullBlocks(taken) > 0) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(began && taken[0].meta.endFlag == 0) << "the play began";
  const fs::path stop = folder.file("stop");
  std::atomic<int> taggerStatus{-1};
  std::thread tagger([&] {
    taggerStatus = codec::testing::runProgram("/usr/bin/python3", {"-c", kEndlessTagger, file.string(), stop.string()});
  });
  // Pulled on until the play waits for audio that the saves hold back: no block for a second.
  auto lastBlock = std::chrono::steady_clock::now();
  until = lastBlock + 20s;
  bool stalled = false;
  while (!stalled && std::chrono::steady_clock::now() < until) {
    if (engine->pullBlocks(taken) > 0) {
      if (taken[0].meta.endFlag != 0) break;
      lastBlock = std::chrono::steady_clock::now();
    } else {
      stalled = std::chrono::steady_clock::now() - lastBlock >= 1s;
    }
    std::this_thread::sleep_for(5ms);
  }
  const auto closing = std::chrono::steady_clock::now();
  engine.reset();
  const double closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
  const bool taggerSaving = fs::exists(file) && !fs::exists(stop) && taggerStatus == -1;
  std::ofstream(stop.string()).put('x');
  tagger.join();
  EXPECT_TRUE(taggerSaving) << "the tagger saved on while the engine closed";
  EXPECT_EQ(taggerStatus.load(), 0) << "the tagger ran";
  EXPECT_LT(closeSeconds, 10.0) << "the engine's close waited for the saves";
  std::cout << "[          ] closed in " << closeSeconds << " s"
            << (stalled ? ", the play held back by the saves" : ", the play not held back") << "\n";
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
