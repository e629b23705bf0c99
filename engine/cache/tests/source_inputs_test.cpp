#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/exports/source_inputs.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/cache/tests/scripted_stream_provider.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;
constexpr std::int64_t kSegment = kStemSegmentFrames;

void addAudio(model::Project& project, const std::string& key, const fs::path& file, double rate, double duration) {
  model::Audio& audio = project.audio[key];
  audio.key = key;
  audio.filePath = file.string();
  audio.sampleRate = rate;
  audio.duration = duration;
}

schedule::SourceRead span(std::int32_t first, std::int32_t count, std::vector<std::int32_t> stems) {
  schedule::SourceRead read;
  read.first = first;
  read.count = count;
  read.stems = std::move(stems);
  read.fullMix = read.stems.empty();
  return read;
}

// A lane of the audio key whose premix items read the given spans, one span each.
void addLane(schedule::ExportSchedule& schedule, const std::string& key, std::vector<schedule::SourceRead> items) {
  schedule::ClipSource clip;
  clip.audioKey = key;
  schedule.clipSources.push_back(clip);
  schedule::ConversationPlan lane;
  lane.clipSource = schedule.clipSources.size() - 1;
  lane.audioKey = key;
  lane.sampleRate = 44100;
  for (auto& read : items) {
    schedule::StretchRequest request;
    request.read = std::move(read);
    lane.requests.push_back(std::move(request));
  }
  schedule.conversations.push_back(std::move(lane));
}

void writeDrums(const fs::path& cache, const std::string& key, std::int32_t index) {
  std::vector<std::vector<float>> planes(8, std::vector<float>(static_cast<std::size_t>(kSegment), 0.0f));
  for (std::int64_t i = 0; i < kSegment; ++i) planes[4][static_cast<std::size_t>(i)] = static_cast<float>(index * kSegment + i);
  std::vector<std::span<const float>> views(planes.begin(), planes.end());
  stems::writeSegmentFile(cache, key, stems::FileType::stems, index, views);
}

std::vector<std::vector<float>> wholeDecode(const fs::path& file) {
  codec::AudioDecoder decoder(file.string(), 44100, codec::AudioDecoder::Options{});
  return std::move(decoder.planes());
}

class SourceInputsTest : public ::testing::Test {
 protected:
  fixtures::TempFolder folder;
  model::Project project;
  schedule::ExportSchedule schedule;
};

TEST_F(SourceInputsTest, NotesSourcesWithoutFilesAndStemSegmentsNotInTheStemCache) {
  const fs::path stems = folder.file("stems");
  writeDrums(stems, "a", 0);
  addAudio(project, "a", folder.file("a.flac"), 44100, 30.0);  // 1.3 million frames: segments 0 to 4
  // Drums and vocals (both in the stems files) of segments 0 (cached), 1 and 2; drums of 4 and 5,
  // 5 lying past the source's end.
  addLane(schedule, "a", {span(0, 2 * kSegment + 10, {2, 1}), span(4 * kSegment, 2 * kSegment, {2})});
  addLane(schedule, "nofile", {span(0, 10, {})});
  SourceInputs inputs(project, schedule, stems, 4, {});
  const auto notes = inputs.notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "audio nofile has no file; its notes and stretcher read silence");
  EXPECT_EQ(notes[1], "6 stem segments the premixes and scratches read are not in " + stems.string());
  EXPECT_EQ(inputs.missingSegments(), 5);  // segment 5 starts after the source's end

  std::vector<float> left(10, 7.0f), right(10, 7.0f);
  inputs.load({"nofile"}, {}, {});
  EXPECT_TRUE(inputs.findLoaded("nofile"));
  EXPECT_FALSE(inputs.read("nofile", 0, 0, 10, left.data(), right.data(), 10));
  EXPECT_EQ(left[0], 7.0f);

  SourceInputs withoutCache(project, schedule, "", 4, {});
  EXPECT_EQ(withoutCache.notes().at(1),
            "stems are read but no stem cache was given: the stretcher premixes read silence, scratch blocks their "
            "plain source");
  EXPECT_EQ(withoutCache.missingSegments(), 7);  // every inside record, none looked up
}

TEST_F(SourceInputsTest, StemSegmentsLoadPerItemAndGoWithTheirLastReader) {
  const fs::path stems = folder.file("stems");
  writeDrums(stems, "a", 0);
  writeDrums(stems, "a", 1);
  addAudio(project, "a", folder.file("a.flac"), 44100, 20.0);
  // Items 0 and 1 share segment 0; item 1 alone reads segment 1 (from 308699, 2 frames).
  addLane(schedule, "a", {span(0, kSegment, {2}), span(kSegment - 1, 2, {2})});
  const std::vector<std::vector<SourceInputs::ScratchRead>> scratches{{{"a", 2, kSegment + 5, 10}}};
  SourceInputs inputs(project, schedule, stems, 4, scratches);
  EXPECT_EQ(inputs.missingSegments(), 0);
  inputs.load({}, {{0, 0, 2}}, {0});
  std::vector<float> left(10), right(10);
  ASSERT_TRUE(inputs.read("a", 2, kSegment - 5, 10, left.data(), right.data(), 10));
  EXPECT_EQ(left[9], static_cast<float>(kSegment + 4));

  inputs.releaseItem(0, 0);
  EXPECT_TRUE(inputs.read("a", 2, 100, 10, left.data(), right.data(), 10));  // item 1 still reads it
  inputs.releaseItem(0, 1);
  EXPECT_FALSE(inputs.read("a", 2, 100, 10, left.data(), right.data(), 10));
  EXPECT_TRUE(inputs.read("a", 2, kSegment + 5, 10, left.data(), right.data(), 10));  // the scratch's
  inputs.releaseScratch(0);
  EXPECT_FALSE(inputs.read("a", 2, kSegment + 5, 10, left.data(), right.data(), 10));
  EXPECT_FALSE(inputs.stemMissIsSilence());

  EXPECT_THROW(inputs.releaseItem(1, 0), std::out_of_range);
  EXPECT_THROW(inputs.releaseItem(0, 2), std::out_of_range);
  EXPECT_THROW(inputs.releaseScratch(1), std::out_of_range);
  EXPECT_THROW(inputs.load({"a"}, {{0, 0, 3}}, {}), std::out_of_range);
  EXPECT_FALSE(inputs.findLoaded("a"));  // the refused load changed nothing
}

TEST_F(SourceInputsTest, WholeDecodesAndInPlaceReadsServeTheSourcesFrames) {
  const fs::path mono = fixtures::makeTone(folder.file("mono.mp3"), 44100, 1, 2.0, {"-c:a", "libmp3lame"});
  const fs::path wav = fixtures::makeTone(folder.file("pcm.wav"), 44100, 2, 2.0, {"-c:a", "pcm_s16le"});
  addAudio(project, "mono", mono, 44100, 2.0);
  addAudio(project, "pcm", wav, 44100, 2.0);
  addLane(schedule, "mono", {span(0, 10, {})});
  addLane(schedule, "pcm", {span(0, 10, {})});
  SourceInputs inputs(project, schedule, "", 0, {});
  inputs.setStreamDecoding(false);
  inputs.load({"mono", "pcm", "mono"}, {}, {});
  EXPECT_EQ(inputs.openedKeys(), (std::vector<std::string>{"mono", "pcm"}));  // named twice, opened once
  // A kept list gets only the keys opened since it was filled.
  std::vector<std::string> keptKeys{"mono"};
  inputs.appendOpenedKeys(keptKeys);
  inputs.appendOpenedKeys(keptKeys);
  EXPECT_EQ(keptKeys, (std::vector<std::string>{"mono", "pcm"}));

  const auto monoEntry = inputs.findLoaded("mono");
  ASSERT_TRUE(monoEntry && monoEntry->left);
  EXPECT_EQ(*monoEntry->left, *monoEntry->right);
  EXPECT_EQ(*monoEntry->left, wholeDecode(mono)[0]);
  const auto pcmEntry = inputs.findLoaded("pcm");
  ASSERT_TRUE(pcmEntry && pcmEntry->frames);
  EXPECT_FALSE(pcmEntry->left);

  const auto reference = wholeDecode(wav);
  std::vector<float> left(1000), right(1000);
  ASSERT_TRUE(inputs.read("pcm", 0, 40000, 1000, left.data(), right.data(), 1000));
  EXPECT_EQ(left[5], reference[0][40005]);
  EXPECT_EQ(right[5], reference[1][40005]);
  EXPECT_EQ(inputs.inPlaceStats().files, 1);
  EXPECT_EQ(inputs.inPlaceStats().reads, 1);

  const auto memory = inputs.memoryBySource();
  ASSERT_EQ(memory.size(), 2u);
  EXPECT_EQ(memory[0].key, "mono");
  EXPECT_EQ(memory[0].decodedBytes, static_cast<std::int64_t>(monoEntry->left->capacity() * 4));
  EXPECT_EQ(memory[1].inPlaceBytes, 88200 * 4);
  EXPECT_EQ(inputs.peakHeldBytes(), memory[0].decodedBytes);
  // Read into kept room: an entry per source with the same figures, its room the same the next time.
  std::vector<SourceInputs::SourceMemory> kept;
  inputs.memoryOfSources(kept);
  ASSERT_EQ(kept.size(), 2u);
  const SourceInputs::SourceMemory* room = kept.data();
  inputs.memoryOfSources(kept);
  EXPECT_EQ(kept.data(), room);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].key, memory[i].key);
    EXPECT_EQ(kept[i].loaded, memory[i].loaded);
    EXPECT_EQ(kept[i].decodedBytes, memory[i].decodedBytes);
    EXPECT_EQ(kept[i].inPlaceBytes, memory[i].inPlaceBytes);
  }

  // A file that shrinks under the export: the first failed read is kept for the report (the
  // stream cache reads the file from frame 0 on, the frames before it being silence).
  fs::resize_file(wav, 1000);
  inputs.read("pcm", 0, -100, 1000, left.data(), right.data(), 1000);
  EXPECT_EQ(inputs.firstReadFailure(),
            "cannot read " + wav.string() + ": it changed on disk during the export (frames 0 to 900 are no longer in "
            "the file)");

  inputs.unload("mono");
  EXPECT_FALSE(inputs.findLoaded("mono"));
  EXPECT_FALSE(inputs.read("mono", 0, 0, 10, left.data(), right.data(), 10));
  inputs.load({"mono"}, {}, {});
  EXPECT_TRUE(inputs.read("mono", 0, 0, 10, left.data(), right.data(), 10));
}

// Every source is decoded at 44100 Hz whatever its record says: a WAV file at 48 kHz is converted
// as one decode of the whole file converts it, and only a file at 44.1 kHz is read in place (also
// when its record gives another rate).
// Every source is read at 44.1 kHz: a PCM file at its own rate straight from the file, one at
// another rate converted from the file a window at a time, anything else decoded (here whole).
// Reads anywhere, across windows, equal the whole decode.
TEST_F(SourceInputsTest, PcmFilesAreReadInPlaceAtAnyRateAndTheRestAreDecoded) {
  struct Case {
    const char* key;
    fs::path file;
    bool inPlace;
  };
  const std::vector<Case> cases = {
      {"own", fixtures::makeTone(folder.file("44k.wav"), 44100, 2, 4.0, {"-c:a", "pcm_s16le"}), true},
      {"high", fixtures::makeTone(folder.file("48k.wav"), 48000, 2, 4.0, {"-c:a", "pcm_s16le"}), true},
      {"mono", fixtures::makeTone(folder.file("32k.aiff"), 32000, 1, 4.0, {"-c:a", "pcm_s24be"}), true},
      {"flac", fixtures::makeTone(folder.file("48k.flac"), 48000, 2, 4.0, {"-c:a", "flac"}), false},
  };
  for (const Case& source : cases) {
    addAudio(project, source.key, source.file, 48000, 4.0);
    addLane(schedule, source.key, {span(0, 10, {})});
  }
  SourceInputs inputs(project, schedule, "", 0, {});
  inputs.setStreamDecoding(false);
  std::vector<std::string> keys;
  for (const Case& source : cases) keys.push_back(source.key);
  inputs.load(keys, {}, {});
  EXPECT_EQ(inputs.inPlaceStats().files, 3);
  for (const Case& source : cases) {
    const auto entry = inputs.findLoaded(source.key);
    ASSERT_TRUE(entry) << source.key;
    EXPECT_EQ(entry->rate, 44100);
    EXPECT_EQ(entry->frames != nullptr, source.inPlace) << source.key;
    EXPECT_EQ(entry->left == nullptr, source.inPlace) << source.key;
    const auto reference = wholeDecode(source.file);
    const std::vector<float>& right = reference.size() == 1 ? reference[0] : reference[1];
    const auto frames = static_cast<std::int64_t>(reference[0].size());
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{65000}, std::int64_t{131000}, frames - 800}) {
      std::vector<float> readLeft(1000, 9.0f), readRight(1000, 9.0f);
      ASSERT_TRUE(inputs.read(source.key, 0, at, 1000, readLeft.data(), readRight.data(), 1000)) << source.key;
      for (std::int64_t i = 0; i < std::min<std::int64_t>(1000, frames - at); ++i) {
        ASSERT_EQ(readLeft[static_cast<std::size_t>(i)], reference[0][static_cast<std::size_t>(at + i)])
            << source.key << " frame " << at + i;
        ASSERT_EQ(readRight[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(at + i)])
            << source.key << " frame " << at + i;
      }
    }
  }
  EXPECT_TRUE(inputs.notes().empty());
}

TEST_F(SourceInputsTest, StreamedSourcesDecodeAheadFreeWhatWasPassedAndRestartBehindIt) {
  const fs::path flac = fixtures::makeTone(folder.file("long.flac"), 44100, 2, 40.0, {"-c:a", "flac"});
  const auto reference = wholeDecode(flac);
  addAudio(project, "s", flac, 44100, 40.0);
  addLane(schedule, "s", {span(0, 10, {})});
  SourceInputs inputs(project, schedule, "", 0, {});
  inputs.load({"s"}, {}, {});
  ASSERT_TRUE(inputs.findLoaded("s") && inputs.findLoaded("s")->streamed);

  auto readsLikeTheFile = [&](std::int64_t at) {
    std::vector<float> left(100), right(100);
    if (!inputs.read("s", 0, at, 100, left.data(), right.data(), 100)) return false;
    for (int i = 0; i < 100; ++i) {
      if (left[i] != reference[0][static_cast<std::size_t>(at + i)]) return false;
    }
    return true;
  };
  inputs.readAhead("s", 0, 600000);
  EXPECT_TRUE(readsLikeTheFile(0));
  EXPECT_TRUE(readsLikeTheFile(599000));
  EXPECT_GE(inputs.streamChunks("s").size(), 2u);
  EXPECT_LE(inputs.peakHeldBytes(), static_cast<std::int64_t>(3 * 524288 * 8 + 1000000));  // never the whole file

  inputs.consumed("s", 524288);
  EXPECT_TRUE(inputs.isDropped("s", 10));
  EXPECT_FALSE(inputs.isDropped("s", 524288));
  EXPECT_FALSE(readsLikeTheFile(10));  // freed: a miss, not silence passed off as audio
  inputs.readAhead("s", 10, 2000);
  EXPECT_EQ(inputs.streamRestarts(), 1);
  EXPECT_TRUE(readsLikeTheFile(10));

  // Unloaded and loaded again: a new stream from frame 0.
  inputs.unload("s");
  EXPECT_TRUE(inputs.streamChunks("s").empty());
  inputs.load({"s"}, {}, {});
  inputs.readAhead("s", 1000000, 1001000);
  EXPECT_TRUE(readsLikeTheFile(1000500));
  EXPECT_EQ(inputs.streamRestarts(), 1);
}

TEST_F(SourceInputsTest, ALoadWaitsForTheDecoderThreadOpeningItsSource) {
  const fs::path flac = fixtures::makeTone(folder.file("a.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  addAudio(project, "a", flac, 44100, 3.0);
  addLane(schedule, "a", {span(0, 10, {})});
  SourceInputs inputs(project, schedule, "", 16, {});
  inputs.setStreamDecoding(false);
  inputs.queue("a");
  inputs.load({"a"}, {}, {});
  ASSERT_TRUE(inputs.findLoaded("a"));
  EXPECT_EQ(inputs.openedKeys(), std::vector<std::string>{"a"});
  std::vector<float> left(10), right(10);
  EXPECT_TRUE(inputs.read("a", 0, 100, 10, left.data(), right.data(), 10));
}

// Another program keeps changing the file (its modification time, which a save in place moves)
// until `stop`; each change is its own time, so that none falls in one clock tick with another.
class FileToucher {
 public:
  explicit FileToucher(const fs::path& file) : descriptor_(::open(file.c_str(), O_WRONLY | O_CLOEXEC)) {
    if (descriptor_ < 0) throw std::runtime_error("cannot open " + file.string());
    thread_ = std::thread([this] {
      timespec times[2]{{1000000000, 0}, {1000000000, 0}};
      while (!stop_.load()) {
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
        ::futimens(descriptor_, times);
        touches_.fetch_add(1);
      }
    });
    while (touches_.load() < 1000) std::this_thread::yield();
  }
  ~FileToucher() { stop(); ::close(descriptor_); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  int descriptor_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> touches_{0};
  std::thread thread_;
};

// A tag editor saving the track in place while the export opens it: the source is read whole or
// the export fails naming the file, never played as silence with a note. A whole decode is opened
// again once the file stills, and fails the export when it never does (unless the changes pause
// for a whole decode); a streamed decode opened in a pause of the changes may meet a later one as
// it reads on, and fail.
TEST_F(SourceInputsTest, ASourceWhoseFileChangesWhileItIsOpenedIsOpenedAgainOrFailsTheExport) {
  const fs::path original = fixtures::makeTone(folder.file("track.mp3"), 44100, 2, 3.0, {"-c:a", "libmp3lame"});
  const auto reference = wholeDecode(original);
  for (const bool streamed : {true, false}) {
    for (const bool stills : {true, false}) {
      SCOPED_TRACE(std::string(streamed ? "streamed" : "whole") + (stills ? ", the file stills" : ", never still"));
      const fs::path file = folder.file(std::string("track-") + (streamed ? "s" : "w") + (stills ? "1" : "0") + ".mp3");
      fs::copy_file(original, file);
      const std::string changed = "cannot decode " + file.string() + ": ";
      model::Project changing;
      addAudio(changing, "a", file, 44100, 3.0);
      schedule::ExportSchedule lanes;
      addLane(lanes, "a", {span(0, 10, {})});
      SourceInputs inputs(changing, lanes, "", 0, {});
      inputs.setStreamDecoding(streamed);
      FileToucher toucher(file);
      std::thread stiller;
      if (stills) stiller = std::thread([&toucher] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        toucher.stop();
      });
      inputs.load({"a"}, {}, {});
      if (stiller.joinable()) stiller.join();
      if (streamed) inputs.readAhead("a", 0, 100000);
      toucher.stop();
      EXPECT_TRUE(inputs.notes().empty()) << inputs.notes().at(0);
      // Only the file's times change, so its audio read whole is always right.
      if (const auto failure = inputs.firstReadFailure()) {
        EXPECT_EQ(failure->rfind(changed, 0), 0u) << *failure;
        if (!streamed) {
          EXPECT_EQ(*failure, changed + "the file changed on disk while it was opened");
        }
        EXPECT_TRUE(streamed || !stills) << "a whole decode opened again once the file stilled: " << *failure;
        continue;
      }
      std::vector<float> left(1000), right(1000);
      ASSERT_TRUE(inputs.read("a", 0, 50000, 1000, left.data(), right.data(), 1000));
      EXPECT_EQ(std::vector<float>(left.begin(), left.end()),
                std::vector<float>(reference[0].begin() + 50000, reference[0].begin() + 51000));
    }
  }
}

// An ID3 header in the file's first bytes whose tag runs past the file's end (FFmpeg finds no audio
// behind it), as a tagger leaves it part way through a save. While it runs, it writes the header
// again and again with another size through a shared mapping, which moves none of the file's times
// once the page is dirty; stopped, it puts the first bytes back as they were or leaves them torn.
class MappedTearer {
 public:
  explicit MappedTearer(const fs::path& file) : size_(fs::file_size(file)) {
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor_ < 0) throw std::runtime_error("cannot open " + file.string());
    void* mapped = ::mmap(nullptr, kHeader, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + file.string());
    header_ = static_cast<unsigned char*>(mapped);
    std::memcpy(original_.data(), header_, kHeader);
    if (std::memcmp(header_, "ID3", 3) != 0) throw std::runtime_error("no ID3 header in " + file.string());
    tear(0);
    // The first write through the mapping stamps the file; the export begins after that.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    thread_ = std::thread([this] {
      for (std::uint32_t n = 1; !stop_.load(); ++n) {
        tear(n);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  ~MappedTearer() {
    stop(false);
    ::munmap(header_, kHeader);
    ::close(descriptor_);
  }
  void stop(bool restore) {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (restore) std::memcpy(header_, original_.data(), kHeader);
  }

 private:
  static constexpr std::size_t kHeader = 10;
  void tear(std::uint32_t n) {
    const auto tagSize = static_cast<std::uint32_t>(2 * size_ + n);
    for (int i = 0; i < 4; ++i) header_[6 + i] = static_cast<unsigned char>((tagSize >> (21 - 7 * i)) & 0x7f);
  }
  const std::uintmax_t size_;
  int descriptor_ = -1;
  unsigned char* header_ = nullptr;
  std::array<unsigned char, kHeader> original_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A track torn by a writer whose writes move none of its times: the source is read whole once the
// writer is done, or the export fails naming the file, and is never played as silence as a file
// that cannot be decoded; one that stays torn through a rest is such a file, with its note.
TEST_F(SourceInputsTest, ASourceTornWithoutAChangeOfItsTimesIsOpenedAgainAndOnlyOneThatStaysTornIsUndecodable) {
  const fs::path original = fixtures::makeTone(folder.file("torn.mp3"), 44100, 2, 3.0, {"-c:a", "libmp3lame"});
  const auto reference = wholeDecode(original);
  enum class Writer { keepsTearing, restores, leftTorn };
  for (const bool streamed : {true, false}) {
    for (const Writer writer : {Writer::keepsTearing, Writer::restores, Writer::leftTorn}) {
      const char* names[] = {"keeps tearing it", "puts it back", "left it torn"};
      SCOPED_TRACE(std::string(streamed ? "streamed" : "whole") + ", the writer " + names[static_cast<int>(writer)]);
      const fs::path file = folder.file("torn-" + std::to_string(streamed) + std::to_string(static_cast<int>(writer)) + ".mp3");
      fs::copy_file(original, file);
      model::Project project;
      addAudio(project, "a", file, 44100, 3.0);
      schedule::ExportSchedule lanes;
      addLane(lanes, "a", {span(0, 10, {})});
      SourceInputs inputs(project, lanes, "", 0, {});
      inputs.setStreamDecoding(streamed);
      auto tearer = std::make_unique<MappedTearer>(file);
      if (writer == Writer::leftTorn) tearer.reset();
      std::thread stopper;
      if (writer == Writer::restores) stopper = std::thread([&tearer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        tearer->stop(true);
      });
      inputs.load({"a"}, {}, {});
      if (stopper.joinable()) stopper.join();
      tearer.reset();
      const std::string named = "cannot decode " + file.string() + ": ";
      if (writer == Writer::leftTorn) {
        EXPECT_FALSE(inputs.firstReadFailure()) << *inputs.firstReadFailure();
        ASSERT_EQ(inputs.notes().size(), 1u);
        EXPECT_EQ(inputs.notes()[0].rfind(named, 0), 0u) << inputs.notes()[0];
        std::vector<float> left(1000), right(1000);
        EXPECT_FALSE(inputs.read("a", 0, 0, 1000, left.data(), right.data(), 1000));
        continue;
      }
      EXPECT_TRUE(inputs.notes().empty()) << inputs.notes().at(0);
      if (writer == Writer::keepsTearing) {
        EXPECT_EQ(inputs.firstReadFailure().value_or("none"), named + "the file changed on disk while it was opened");
        continue;
      }
      if (streamed) inputs.readAhead("a", 0, 100000);
      ASSERT_FALSE(inputs.firstReadFailure()) << *inputs.firstReadFailure();
      std::vector<float> left(1000), right(1000);
      ASSERT_TRUE(inputs.read("a", 0, 50000, 1000, left.data(), right.data(), 1000));
      EXPECT_EQ(std::vector<float>(left.begin(), left.end()),
                std::vector<float>(reference[0].begin() + 50000, reference[0].begin() + 51000));
    }
  }
}

// A track's file renamed within its folder, moved to another or removed after the export began,
// before its source is opened: renamed, it is read under its new name; moved away or removed, the
// export fails naming it instead of playing it as silence. A file missing before the export began
// is a source without audio, with its note, as before.
TEST_F(SourceInputsTest, AFileMovedAwayDuringTheExportFailsItNamingTheFileAndOneRenamedIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> change;
    bool beforeTheExport = false;
  };
  const fs::path elsewhere = folder.file("elsewhere");
  fs::create_directories(elsewhere);
  const std::vector<Case> cases = {
      {"renamed within its folder", [](const fs::path& file) { fs::rename(file, file.string() + ".renamed"); }},
      {"moved to another folder", [&](const fs::path& file) { fs::rename(file, elsewhere / file.filename()); }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
      {"removed before the export began", [](const fs::path& file) { fs::remove(file); }, true},
  };
  for (const char* format : {"wav", "mp3"}) {
    const fs::path original = fixtures::makeTone(folder.file(std::string("moved.") + format), 44100, 2, 3.0,
                                                 {"-c:a", std::string(format) == "wav" ? "pcm_s16le" : "libmp3lame"});
    const auto reference = wholeDecode(original);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format) + ", " + c.name);
      const fs::path file = folder.file(std::string("track-") + std::to_string(&c - cases.data()) + "." + format);
      fs::copy_file(original, file, fs::copy_options::overwrite_existing);
      model::Project project;
      addAudio(project, "a", file, 44100, 3.0);
      schedule::ExportSchedule lanes;
      addLane(lanes, "a", {span(0, 10, {})});
      if (c.beforeTheExport) c.change(file);
      SourceInputs inputs(project, lanes, "", 0, {});
      if (!c.beforeTheExport) c.change(file);
      inputs.load({"a"}, {}, {});
      const std::optional<std::string> failure = inputs.firstReadFailure();
      if (c.beforeTheExport) {
        EXPECT_FALSE(failure) << *failure;
        ASSERT_EQ(inputs.notes().size(), 1u);
        EXPECT_EQ(inputs.notes()[0].rfind("cannot decode " + file.string() + ": Could not open input file (", 0), 0u)
            << inputs.notes()[0];
        continue;
      }
      if (std::string(c.name) != "renamed within its folder") {
        EXPECT_EQ(failure.value_or(inputs.notes().empty() ? "" : inputs.notes()[0]),
                  "cannot decode " + file.string() + ": it was moved, removed or replaced on disk during the export");
        continue;
      }
      inputs.readAhead("a", 0, 100000);
      EXPECT_FALSE(inputs.firstReadFailure()) << *inputs.firstReadFailure();
      EXPECT_TRUE(inputs.notes().empty()) << inputs.notes().at(0);
      std::vector<float> left(1000), right(1000);
      EXPECT_TRUE(inputs.read("a", 0, 50000, 1000, left.data(), right.data(), 1000));
      EXPECT_EQ(left, std::vector<float>(reference[0].begin() + 50000, reference[0].begin() + 51000));
    }
  }
}

class StreamedTracks : public SourceInputsTest {
 protected:
  void SetUp() override {
    provider = std::make_shared<testing::ScriptedStreamProvider>(folder.path());
    streaming::installProviders(provider);
    fixtures::makeTone(folder.file("t.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
    addAudio(project, "t", std::string(codec::testing::FolderStreamProvider::kPrefix) + "t.flac", 44100, 3.0);
    addLane(schedule, "t", {span(0, 10, {})});
  }
  void TearDown() override { streaming::installProviders(nullptr); }
  const std::string url = std::string(codec::testing::FolderStreamProvider::kPrefix) + "t.flac";
  std::shared_ptr<testing::ScriptedStreamProvider> provider;
};

TEST_F(StreamedTracks, AReadyTrackDecodesThroughItsProvider) {
  SourceInputs inputs(project, schedule, "", 0, {});
  EXPECT_EQ(provider->priorityLog().at(url), 0.0);
  inputs.setStreamDecoding(false);
  inputs.load({"t"}, {}, {});
  std::vector<float> left(10), right(10);
  EXPECT_TRUE(inputs.read("t", 0, 1000, 10, left.data(), right.data(), 10));
  EXPECT_TRUE(inputs.notes().empty());
}

TEST_F(StreamedTracks, ATrackThatDoesNotArriveInTimeOrIsCancelledFailsWithItsNote) {
  provider->state = 1;
  {
    SourceInputs inputs(project, schedule, "", 0, {});
    inputs.setStreamWaitSeconds(0.1);
    inputs.load({"t"}, {}, {});
    EXPECT_EQ(inputs.notes(), std::vector<std::string>{"cannot decode " + url +
                                                       ": streaming track unavailable: its download did not finish in "
                                                       "time"});
  }
  provider->state = 2;
  {
    SourceInputs inputs(project, schedule, "", 0, {});
    inputs.setStreamWaitSeconds(0.1);
    inputs.load({"t"}, {}, {});
    EXPECT_EQ(inputs.notes().at(0), "cannot decode " + url + ": streaming track unavailable: unavailable");
  }
  provider->state = 1;
  core::CancellationToken cancellation;
  SourceInputs inputs(project, schedule, "", 0, {}, cancellation);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancellation.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  inputs.load({"t"}, {}, {});  // would wait 600 s
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(inputs.notes(), std::vector<std::string>{"cannot decode " + url + ": cancelled"});
}

TEST_F(StreamedTracks, DestroyingTheInputsEndsAWaitOfTheirDecoderThread) {
  provider->state = 1;
  const auto started = std::chrono::steady_clock::now();
  {
    SourceInputs inputs(project, schedule, "", 0, {});
    inputs.queue("t");
    while (provider->waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tessaro::audio_engine::render
