// Crafted records and files on the feeds' road (build, settle, schedule, control updates, feed):
// a sample rate the decoders refuse, a FIFO where the audio file should be, samples that are not
// finite numbers. Each runs in a limited child and must come through without waiting for ever,
// sizing buffers without bound or spinning a stretcher.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/decoding/finite_samples.h"
#include "engine/render/live/live_feed.h"
#include "engine/render/offline/source_feed.h"
#include "engine/render/tests/feed_mix.h"
#include "engine/render/tests/recording_sink.h"
#include "engine/schedule/controls/control_updates.h"
#include "testing/limits/limited_child.h"

namespace tessaro::audio_engine::render {
namespace {

using testing::RecordingSink;
using testing::TempFolder;
using timeline::fixtures::ProjectRecords;

// Holds a schedule together with the prepared mix it was planned from. The feeds are built from
// the mix's project and controls as well as from the schedule, so a test declares its Road before
// its feed and keeps it until the feed is gone.
struct Road {
  std::unique_ptr<schedule::testing::PlannedMix> mix;
  schedule::ExportSchedule schedule;
};

// One 32-beat track on the file, stretched (pitched up a semitone) when asked.
Road planned(const std::string& path, double sampleRate, bool stretched) {
  ProjectRecords records = schedule::testing::tracks(1);
  records.record(model::Table::audio, "a0")["filePath"] = path;
  records.record(model::Table::audio, "a0")["sampleRate"] = sampleRate;
  if (stretched) records.record(model::Table::mixData, "m0")["pitch"] = 1;
  Road road;
  road.mix = schedule::testing::prepare(records);
  road.schedule = road.mix->plan();
  schedule::fillAllControlUpdates(road.schedule, road.mix->settled, road.mix->evaluator);
  return road;
}

FeedOptions exportOptions(bool inPlace) {
  FeedOptions options;
  options.horizonSeconds = std::numeric_limits<double>::infinity();
  options.stretchThreads = 2;
  options.threads = 2;
  options.inPlaceReads = inPlace;
  // A stretcher that stops answering is given up long before the child's time limit.
  options.replyTimeoutSeconds = 20;
  return options;
}

// The whole export loop over the road; the sink keeps what was put.
void exportRoad(const Road& road, SourceFeed& feed, CacheSink& sink) {
  for (std::uint64_t beat = 0; beat < road.schedule.beats.size(); ++beat) feed.prepareThrough(beat, &sink);
  feed.prepareAll(&sink);
}

// Every sample put on the channel, read back (in-place blocks through their frames).
std::vector<float> samplesOf(const RecordingSink& sink, const std::string& key, std::int32_t channel) {
  // Blocks follow each other by ascending start because the sink's map is ordered, and each adds
  // its whole left plane and then its whole right one: two blocks of 2 frames give L0 L1 R0 R1 L2
  // L3 R2 R3. Gaps between blocks do not show, and another cut into blocks would change the order
  // of the samples. A channel without blocks gives an empty vector, so callers check the size.
  std::vector<float> samples;
  const auto found = sink.blocks.find({key, channel});
  if (found == sink.blocks.end()) return samples;
  for (const auto& [start, block] : found->second) {
    // The sink stores either frames or the two planes: put() leaves the planes null and
    // putShared() leaves the frames null, so the planes may be dereferenced only when there are no
    // frames.
    if (block.frames) {
      std::vector<float> left(static_cast<std::size_t>(block.frames->frames()));
      std::vector<float> right(left.size());
      block.frames->read(0, block.frames->frames(), left.data(), right.data());
      samples.insert(samples.end(), left.begin(), left.end());
      samples.insert(samples.end(), right.begin(), right.end());
    } else {
      samples.insert(samples.end(), block.left->begin(), block.left->end());
      samples.insert(samples.end(), block.right->begin(), block.right->end());
    }
  }
  return samples;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// A stereo 32-bit float WAV of a 440 Hz tone, with a NaN every 997 samples and a second of
// infinities from 4 s on.
void writeFloatWavWithNonFinite(const std::filesystem::path& path, double seconds) {
  constexpr std::uint32_t rate = 44100;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  // Two channels of 4 bytes make 8 bytes a frame: 16.5 s is 727650 frames and 5821200 data bytes,
  // far below what the header's 32-bit sizes can hold.
  const std::uint32_t dataBytes = frames * 2 * 4;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the fmt chunk with its header and
  // 8 of the data chunk's header make the 36 before the samples.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(rate);
  u32(rate * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(dataBytes);
  // i counts interleaved samples: i / 2 is the frame and an even i is the left channel. As 997 is
  // odd, the NaNs alternate between the channels: sample 0 is left in frame 0, 997 is right in
  // frame 498, 1994 is left in frame 997.
  for (std::uint32_t i = 0; i < 2 * frames; ++i) {
    float value = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * (i / 2) / rate));
    if (i % 997 == 0) value = std::numeric_limits<float>::quiet_NaN();
    // Comes after the NaN so that the whole second is infinite: frames 176400 to 220499 hold plus
    // infinity on the left and minus infinity on the right.
    if (i / 2 >= 4 * rate && i / 2 < 5 * rate) value = (i % 2 == 0 ? 1 : -1) * std::numeric_limits<float>::infinity();
    out.write(reinterpret_cast<const char*>(&value), 4);
  }
}

TEST(FeedRecordBounds, ARateTheDecodersRefuseIsReadAt44100AsARecordWithoutOne) {
  TempFolder folder;
  const std::string file = codec::testing::makeTone(folder.file("a0.flac"), 44100, 2, 16.5, {"-c:a", "flac"}).string();
  tso::testing::expectWithinLimits([&]() -> std::string {
    const auto stretchedOutput = [&](double rate, std::vector<std::string>* diagnostics) {
      const Road road = planned(file, rate, true);
      // Copied out here because the road ends with this call. The rate is reported by the
      // schedule, not by the feed.
      if (diagnostics != nullptr) *diagnostics = road.schedule.diagnostics;
      synth::StreamCache cache;
      RecordingSink sink(cache);
      SourceFeed feed(*road.mix->project, road.schedule, *road.mix->controls, exportOptions(true));
      exportRoad(road, feed, sink);
      const schedule::ConversationPlan& plan = road.schedule.conversations.at(0);
      return samplesOf(sink, plan.audioKey, plan.channel);
    };
    std::vector<std::string> diagnostics;
    const std::vector<float> refused = stretchedOutput(1e9, &diagnostics);
    const std::vector<float> plain = stretchedOutput(44100, nullptr);
    std::string failure;
    if (countOf(diagnostics, "audio a0 has a sample rate above 768000; the stretcher assumes 44100") != 1) {
      failure += "no diagnostic of the rate;";
    }
    // Two empty outputs would be equal too, so the size is checked first. samplesOf counts both
    // channels, so 44100 samples stand for 22050 frames, half a second at 44100 Hz.
    if (plain.size() < 44100 || refused != plain) failure += " the stretched output differs from a 44100 Hz record's;";
    return failure;
  });
}

TEST(FeedRecordBounds, AFifoAtTheAudioPathIsRefusedInsteadOfWaitedOn) {
  TempFolder folder;
  const std::filesystem::path fifo = folder.file("a0.wav");
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
  // so here, so a plain open would hang until the child's time limit ends it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tso::testing::expectWithinLimits(
      [&]() -> std::string {
        std::string failure;
        for (const bool inPlace : {true, false}) {
          const Road road = planned(fifo.string(), 44100, false);
          synth::StreamCache cache;
          RecordingSink sink(cache);
          SourceFeed feed(*road.mix->project, road.schedule, *road.mix->controls, exportOptions(inPlace));
          exportRoad(road, feed, sink);
          const std::vector<std::string> diagnostics = feed.diagnostics();
          const bool named = std::any_of(diagnostics.begin(), diagnostics.end(), [&](const std::string& line) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test and the text after the path may vary.
            return line.rfind("cannot decode " + fifo.string(), 0) == 0;
          });
          if (!named) {
            failure += std::string("the export (in-place reads ") + (inPlace ? "on" : "off") + ") names no refusal;";
          }
        }
        // Live play opens its sources through the audio cache.
        const Road road = planned(fifo.string(), 44100, false);
        AudioCache::Options cacheOptions;
        cacheOptions.backgroundOpenDelay = -1;
        auto audio = std::make_shared<AudioCache>(cacheOptions);
        LiveFeedOptions options;
        options.lookaheadSeconds = 1000;
        LiveFeed feed(*road.mix->project, road.schedule, *road.mix->controls, audio, options);
        synth::StreamCache streams;
        RecordingSink sink(streams);
        // Relies on a schedule with at least one beat: with none, size() - 1 would wrap to the
        // largest value and front() below would be undefined.
        const std::uint64_t last = road.schedule.beats.size() - 1;
        feed.setPlayhead(0, 0, last);
        // No output is checked for live play: the calls only have to return within the child's
        // limits.
        feed.collect(sink, road.schedule.beats.front().renderTime);
        feed.finish(sink);
        return failure;
      },
      rlim_t{2} << 30, 60);
}

TEST(FeedRecordBounds, SamplesThatAreNotFiniteNumbersPlayAsSilenceWithOneDiagnostic) {
  TempFolder folder;
  const std::filesystem::path file = folder.file("a0.wav");
  writeFloatWavWithNonFinite(file, 16.5);
  tso::testing::expectWithinLimits([&]() -> std::string {
    std::string failure;
    // The expected line comes from the codec's own function, so the test depends on how often it
    // appears, not on its wording.
    const std::string text = codec::nonFiniteSamplesText("a0");
    // In place (read straight from the file) and decoded through FFmpeg; plain and stretched.
    for (const bool inPlace : {true, false}) {
      for (const bool stretched : {false, true}) {
        const std::string name =
            std::string(inPlace ? "in place" : "decoded") + (stretched ? ", stretched" : ", plain");
        const Road road = planned(file.string(), 44100, stretched);
        synth::StreamCache cache;
        RecordingSink sink(cache);
        SourceFeed feed(*road.mix->project, road.schedule, *road.mix->controls, exportOptions(inPlace));
        exportRoad(road, feed, sink);
        // The source's blocks are checked in both cases; a stretched run adds the stretcher's
        // output, so a bad sample is found on either side of the stretch.
        std::vector<float> samples = samplesOf(sink, "a0", 0);
        if (stretched) {
          const schedule::ConversationPlan& plan = road.schedule.conversations.at(0);
          const std::vector<float> output = samplesOf(sink, plan.audioKey, plan.channel);
          if (output.size() < 44100) failure += " " + name + ": the stretcher put too little;";
          samples.insert(samples.end(), output.begin(), output.end());
        }
        // all_of is true for an empty range, so a feed that put nothing would pass the next check
        // without this one.
        if (samples.empty()) failure += " " + name + ": nothing was put;";
        if (!std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); })) {
          failure += " " + name + ": non-finite samples reached the cache;";
        }
        if (feed.stats().givenUpRequests != 0) failure += " " + name + ": stretch requests were given up;";
        // The file holds nearly 90000 bad samples, and the same line must still appear exactly
        // once.
        if (countOf(feed.diagnostics(), text) != 1) failure += " " + name + ": not one diagnostic of the samples;";
      }
    }
    // Live play decodes through the audio cache.
    const Road road = planned(file.string(), 44100, true);
    AudioCache::Options cacheOptions;
    cacheOptions.backgroundOpenDelay = -1;
    LiveFeedOptions options;
    options.lookaheadSeconds = 1000;
    LiveFeed feed(*road.mix->project, road.schedule, *road.mix->controls, std::make_shared<AudioCache>(cacheOptions),
                  options);
    synth::StreamCache streams;
    RecordingSink sink(streams);
    const std::uint64_t last = road.schedule.beats.size() - 1;
    feed.setPlayhead(last, std::numeric_limits<std::int64_t>::max(), last);
    bool ready = false;
    // Polls until the conversation's status is 1, up to 2000 times with 10 ms between, so at least
    // 20 s pass before it gives up.
    for (int round = 0; round < 2000 && !ready; ++round) {
      feed.collect(sink, road.schedule.beats.front().renderTime);
      ready = feed.conversationStates().at(0).status == 1;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What was gathered by then reaches the sink on the next calls.
    for (int call = 0; call < 2; ++call) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      feed.collect(sink, road.schedule.beats.front().renderTime);
    }
    const schedule::ConversationPlan& plan = road.schedule.conversations.at(0);
    const std::vector<float> output = samplesOf(sink, plan.audioKey, plan.channel);
    // The loop also ends when its rounds run out, so ready is tested along with the size.
    if (!ready || output.size() < 44100) failure += " live: the stretcher did not finish;";
    if (!std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); })) {
      failure += " live: non-finite samples reached the cache;";
    }
    if (countOf(feed.diagnostics(), text) != 1) failure += " live: not one diagnostic of the samples;";
    feed.finish(sink);
    return failure;
  });
}

}  // namespace
}  // namespace tessaro::audio_engine::render
