#include "engine/export/mix/export_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/schedule/plan_options.h"
#include "engine/timeline/beats/beat_map.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::exporter {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;

constexpr double kBlockSeconds = 2048.0 / 44100.0;

// One mix track over a generated tone of 16 s (32 beats at 120 bpm, or as many at another tempo).
struct OneClip {
  explicit OneClip(double bpm = 120) {
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 16.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.bpm = bpm;
    shape.beats = 32;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    project = records.build();
  }
  TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
  std::shared_ptr<const model::Project> project;
};

// Records what the export hands to a caller's sink.
class CollectingSink final : public AudioSink {
 public:
  void writePlanar(const float*, const float*, std::size_t) override {
    ADD_FAILURE() << "the export writes interleaved";
  }
  void writeInterleaved(const float*, std::size_t frames) override {
    starts.push_back(this->frames);
    this->frames += frames;
    beats.push_back(beat);
  }
  void setBeatTime(double value) override { beat = value; }
  void finish() override { ++finishes; }

  std::size_t frames = 0;
  double beat = 0.0;
  // Per write: the frame it starts at and the beat set before it.
  std::vector<std::size_t> starts;
  std::vector<double> beats;
  int finishes = 0;
};

TEST(ExportMix, ADryProjectRendersIntoItsOwnFileWithItsReport) {
  OneClip mix;
  const fs::path output = mix.folder.file("mix.wav");
  ExportOptions options;
  options.output = FileSinkOptions{output, 0, 16, 320};
  std::vector<ExportProgress> progress;
  options.onProgress = [&](const ExportProgress& step) { progress.push_back(step); };
  const ExportReport report = exportMix(mix.project, nullptr, std::move(options));

  ASSERT_TRUE(fs::exists(output));
  EXPECT_FALSE(fs::exists(partialPath(output)));
  EXPECT_EQ(report.outputPath, output);
  EXPECT_EQ(report.outputBytes, static_cast<std::int64_t>(fs::file_size(output)));
  EXPECT_EQ(report.beats, 32u);
  EXPECT_EQ(report.notes, 32u);
  EXPECT_EQ(report.beatPlayTimes.size(), 32u);
  EXPECT_EQ(progress.size(), 32u);
  EXPECT_EQ(progress.back().beat, 32u);
  EXPECT_EQ(progress.back().beats, 32u);
  EXPECT_EQ(report.recordedFrames, static_cast<std::uint64_t>(report.trimmedFrames) + report.writtenFrames);
  EXPECT_EQ(report.writtenFrames, 16u * 44100u) << "the file ends with the mix";
  for (const BeatPlayTime& played : report.beatPlayTimes) {
    EXPECT_NEAR(played.time, 0.5 * played.beat, 1e-9) << "where beat " << played.beat << " is in the file";
  }
  EXPECT_EQ(report.recordedFrames % 2048, 0u);
  const double blocks = report.renderEnd / kBlockSeconds;
  EXPECT_NEAR(blocks, std::round(blocks), 1e-6) << "the render ends on the block grid";
  EXPECT_GE(report.renderEnd, 16.0);
  EXPECT_LE(report.renderEnd, 16.0 + 60.0 + kBlockSeconds);
  EXPECT_EQ(report.effectsLatency, -1.0) << "no effects host";
  EXPECT_NEAR(report.trimLatency, 1024.0 / 44100.0, 1e-12) << "the equaliser's 1024 frames";
  EXPECT_GT(report.threads, 0);
  EXPECT_EQ(report.renderMisses, 0u);
  EXPECT_TRUE(report.diagnostics.empty()) << report.diagnostics.front();
  const nlohmann::json probe = codec::testing::ffprobe({"-show_entries", "stream=codec_name,sample_rate,channels",
                                                        output.string()});
  EXPECT_EQ(probe["streams"][0]["codec_name"], "pcm_s16le");
  EXPECT_EQ(probe["streams"][0]["sample_rate"], "44100");
  const std::vector<float> written = codec::testing::ffmpegDecode(output);
  ASSERT_EQ(written.size(), 2 * report.writtenFrames);

  // The file is the source from mix time 0 on: the same samples (both 16-bit), the source's frame i
  // at the file's frame i (the play shader's nearest-frame read takes the frame after, so one frame
  // either way), and silence where the source has none; the first block of the clip holds the
  // note's attack and the last two its release, and are left out.
  const std::vector<float> source = codec::testing::ffmpegDecode(mix.source);
  const auto frameCount = [](const std::vector<float>& samples) { return static_cast<long>(samples.size() / 2); };
  const auto sourceAt = [&](long frame, int channel) {
    return frame >= 0 && frame < frameCount(source) ? source[static_cast<std::size_t>(2 * frame + channel)] : 0.0f;
  };
  long shift = 0;
  double best = 1e300;
  for (long candidate = -2048; candidate <= 2048; ++candidate) {
    double error = 0.0;
    for (long i = 88200; i < 88200 + 2000; ++i) {
      error += std::fabs(written[static_cast<std::size_t>(2 * i)] - sourceAt(i + candidate, 0));
    }
    if (error < best) {
      best = error;
      shift = candidate;
    }
  }
  EXPECT_NEAR(static_cast<double>(shift), 0.0, 1.0);
  double worst = 0.0;
  long worstAt = 0;
  double errorEnergy = 0.0;
  double signalEnergy = 0.0;
  std::size_t within = 0;
  std::size_t compared = 0;
  const long releaseFrom = frameCount(source) - 2 * 2048;
  for (long i = 0; i < frameCount(written); ++i) {
    if ((i + shift >= 0 && i + shift < 2048) || (i + shift >= releaseFrom && i + shift < frameCount(source))) continue;
    for (int c = 0; c < 2; ++c) {
      const double difference = std::fabs(written[static_cast<std::size_t>(2 * i + c)] - sourceAt(i + shift, c));
      errorEnergy += difference * difference;
      signalEnergy += double(sourceAt(i + shift, c)) * sourceAt(i + shift, c);
      ++compared;
      within += difference <= 1e-4 ? 1 : 0;
      if (difference > worst) {
        worst = difference;
        worstAt = i;
      }
    }
  }
  // Each beat's note starts 12 ms (529.2 frames) before its slice, but its start and its source
  // position are fractional alike, so every note reads whole frames at the same shift: after 16 bits
  // the file is the source there, sample for sample within 1e-4.
  EXPECT_EQ(within, compared) << "worst " << worst << " at frame " << worstAt << ", shift " << shift;
  EXPECT_LE(worst, 1e-4) << "at frame " << worstAt << ", shift " << shift;
  EXPECT_LT(errorEnergy / signalEnergy, 1e-8);
}

TEST(ExportMix, ARangeEndsAtItsLastBeatAndTheCallersSinkGetsBeatTimes) {
  OneClip mix;
  CollectingSink sink;
  ExportOptions options;
  options.startBeat = 4.0;
  options.endBeat = 12.0;
  const ExportReport report = exportMix(mix.project, &sink, std::move(options));
  EXPECT_EQ(sink.finishes, 1);
  EXPECT_EQ(sink.frames, report.writtenFrames);
  // Eight beats of 0.5 s, then at most the tail of the stopping beat.
  EXPECT_GE(report.renderEnd, 4.0);
  EXPECT_LT(report.beatPlayTimes.size(), 32u - 4u) << "beats past the range are not planned";
  ASSERT_FALSE(sink.beats.empty());
  EXPECT_GE(sink.beats.front(), 3.0);
  for (std::size_t i = 1; i < sink.beats.size(); ++i) EXPECT_GE(sink.beats[i], sink.beats[i - 1]);
}

// Keeps every sample the export hands over.
class SampleSink final : public AudioSink {
 public:
  void writePlanar(const float*, const float*, std::size_t) override { ADD_FAILURE() << "the export writes interleaved"; }
  void writeInterleaved(const float* data, std::size_t frames) override { samples.insert(samples.end(), data, data + 2 * frames); }
  void setBeatTime(double) override {}
  void finish() override {}

  std::vector<float> samples;
};

TEST(ExportMix, RangesThatMeetAreTheRenderOfTheRangeTheySpan) {
  struct Row {
    const char* name;
    double bpm;
    // Cut on a whole beat and between two frames; at 123 bpm no beat falls on a frame, and the
    // frame nearest beat 6 lies before it.
    std::vector<double> cuts;
  };
  const Row rows[] = {{"120 bpm", 120, {4, 8, 10.30003, 14}}, {"123 bpm", 123, {2, 6, 9.3, 13}}};
  for (const Row& row : rows) {
    OneClip mix(row.bpm);
    const auto rendered = [&](double startBeat, double endBeat) {
      SampleSink sink;
      ExportOptions options;
      options.startBeat = startBeat;
      options.endBeat = endBeat;
      exportMix(mix.project, &sink, std::move(options));
      return sink.samples;
    };
    const std::vector<float> whole = rendered(row.cuts.front(), row.cuts.back());
    const double framesPerBeat = 44100.0 * 60.0 / row.bpm;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < row.cuts.size(); ++i) {
      const std::vector<float> part = rendered(row.cuts[i], row.cuts[i + 1]);
      // Each range holds the frames from the one nearest its start to the one nearest its end.
      EXPECT_EQ(part.size() / 2, static_cast<std::size_t>(std::round(row.cuts[i + 1] * framesPerBeat) -
                                                          std::round(row.cuts[i] * framesPerBeat)))
          << row.name << " from beat " << row.cuts[i];
      ASSERT_LE(at + part.size(), whole.size()) << row.name;
      const auto differing = std::mismatch(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_TRUE(differing.first == part.end())
          << row.name << ": the range from beat " << row.cuts[i] << " differs at its frame "
          << (differing.first - part.begin()) / 2 << " of " << part.size() / 2 << ": " << *differing.first
          << " against " << *differing.second;
      at += part.size();
    }
    EXPECT_EQ(at, whole.size()) << row.name;
  }
}

TEST(ExportMix, TheScheduleOfARangeStartsWithTheBeatOfItsFirstFrame) {
  const auto beatMap = [](double bpm) {
    timeline::runtime::BeatMap map;
    for (int i = 0; i < 32; ++i) map.entries.push_back({i * 60.0 / bpm, 60.0 / bpm, true});
    map.endSeconds = 32 * 60.0 / bpm;
    return map;
  };
  struct Row {
    double bpm, startBeat;
    std::int32_t firstBeat;
  };
  // At 123 bpm beat 2 starts 0.39 frames after the frame nearest it, which the beat before still
  // sounds in; beat 3 starts 0.41 frames before its nearest frame.
  const Row rows[] = {{120, 0, 0}, {120, 2, 2}, {120, 2.5, 2}, {123, 2, 1}, {123, 2.5, 2}, {123, 3, 3}};
  for (const Row& row : rows) {
    ExportOptions options;
    options.startBeat = row.startBeat;
    options.endBeat = 9.5;
    const schedule::PlanOptions planned = exportPlanOptions(options, beatMap(row.bpm));
    EXPECT_EQ(planned.firstBeat, row.firstBeat) << row.bpm << " bpm from beat " << row.startBeat;
    EXPECT_EQ(planned.lastBeat, 14) << row.bpm << " bpm from beat " << row.startBeat;
    ASSERT_TRUE(planned.blockGridDelay.has_value());
    EXPECT_EQ(*planned.blockGridDelay, 1024.0 / 44100.0) << "the equaliser's half block";
  }
}

// The beat that comes with each block is the mix beat of its first frame where the output has it
// (120 bpm: two beats a second), the equaliser's latency left out as the trim leaves it out.
TEST(ExportMix, EachBlockComesWithTheBeatOfItsFirstFrame) {
  OneClip mix;
  CollectingSink sink;
  exportMix(mix.project, &sink, ExportOptions{});
  ASSERT_GT(sink.starts.size(), 100u);
  EXPECT_LE(sink.beats.front(), 0.0) << "the first block, cut at mix time 0, began before it";
  // Up to the last beat, of whose second half the beat map answers its end.
  for (std::size_t i = 1; i < sink.starts.size() && sink.starts[i] < 31u * 22050u; ++i) {
    EXPECT_NEAR(sink.beats[i], static_cast<double>(sink.starts[i]) / 22050.0, 2.0 / 22050.0) << "block " << i;
  }
}

TEST(ExportMix, ACancelledExportLeavesNoFile) {
  for (const int cancelAt : {1, 5, 20}) {
    OneClip mix;
    const fs::path output = mix.folder.file("cancelled.flac");
    ExportOptions options;
    options.output = FileSinkOptions{output, 1, 16, 320};
    int polls = 0;
    options.isCancelled = [&] { return ++polls >= cancelAt; };
    try {
      exportMix(mix.project, nullptr, std::move(options));
      ADD_FAILURE() << "finished";
    } catch (const ExportCancelled& cancelled) {
      EXPECT_STREQ(cancelled.what(), "the export was cancelled");
    }
    EXPECT_FALSE(fs::exists(output)) << cancelAt;
    EXPECT_FALSE(fs::exists(partialPath(output))) << cancelAt;
  }
}

EffectsOptions realEffects(const TempFolder& folder) {
  const char* out = std::getenv("TSO_OUT_DIR");
  EffectsOptions effects;
  effects.library = fs::absolute(std::string(out != nullptr ? out : "build/out") + "/libfxrack_c.so");
  effects.assets = folder.file("no-assets");
  return effects;
}

TEST(ExportMix, ThroughTheRealEffectsLibraryTheLatencyIsTheHostsAndACancelIsClean) {
  OneClip mix;
  const fs::path output = mix.folder.file("effects.wav");
  ExportOptions options;
  options.effects = realEffects(mix.folder);
  options.output = FileSinkOptions{output, 0, 24, 320};
  options.timingReport = true;
  const ExportReport report = exportMix(mix.project, nullptr, std::move(options));
  ASSERT_TRUE(fs::exists(output));
  EXPECT_GE(report.effectsLatency, 0.0) << "the effects host tells its latency";
  EXPECT_NEAR(report.trimLatency, report.effectsLatency + report.extraDelay + 1024.0 / 44100.0, 1e-12);
  EXPECT_GT(report.timings.effectsSeconds, 0.0);
  EXPECT_EQ(report.recordedFrames, static_cast<std::uint64_t>(report.trimmedFrames) + report.writtenFrames);
  EXPECT_EQ(report.writtenFrames, 16u * 44100u) << "the file ends with the mix";
  for (const BeatPlayTime& played : report.beatPlayTimes) {
    EXPECT_NEAR(played.time, 0.5 * played.beat, 1e-9) << "where beat " << played.beat << " is in the file";
  }
  bool timed = false;
  for (const std::string& line : report.diagnostics) timed = timed || line.rfind("effects ", 0) == 0;
  EXPECT_TRUE(timed) << "the timing report names the effects operations";
  std::size_t pipelineLines = 0;
  for (const std::string& line : report.diagnostics) {
    if (line.rfind("pipeline: ", 0) != 0) continue;
    ++pipelineLines;
    long long pipelined = -1, oneGo = -1, pendingFirst = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "pipeline: %lld blocks pipelined, %lld in one go, %lld completed the pending",
                          &pipelined, &oneGo, &pendingFirst),
              3)
        << line;
    EXPECT_NE(line.find(" completed the pending blocks first"), std::string::npos) << line;
    EXPECT_GT(pipelined + oneGo + pendingFirst, 0) << line;
  }
  EXPECT_EQ(pipelineLines, 1u) << "the timing report has the pipeline line";

  const fs::path cancelled = mix.folder.file("cancelled.wav");
  ExportOptions again;
  again.effects = realEffects(mix.folder);
  again.output = FileSinkOptions{cancelled, 0, 16, 320};
  int polls = 0;
  again.isCancelled = [&] { return ++polls >= 12; };
  EXPECT_THROW(exportMix(mix.project, nullptr, std::move(again)), ExportCancelled);
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_FALSE(fs::exists(partialPath(cancelled)));
}

TEST(ExportMix, InTheTapWindowEachNoteAndControlWindowIsAnInstantEvent) {
  OneClip mix;
  core::trace::StartOptions recording;
  recording.mode = core::trace::Mode::traceWithTaps;
  recording.beatWindow = core::trace::BeatWindow{4.0, 8.5};
  recording.tapDirectory = mix.folder.file("taps");
  core::trace::start(recording);
  CollectingSink sink;
  const ExportReport report = exportMix(mix.project, &sink, ExportOptions{});
  core::trace::stop();
  std::vector<nlohmann::json> notes;
  std::vector<nlohmann::json> windows;
  core::trace::visit({}, [&](const core::trace::EventView& event) {
    if (event.kind != static_cast<std::int32_t>(core::trace::EventKind::Instant)) return;
    if (event.name == "note") notes.push_back(nlohmann::json::parse("{" + std::string(event.args) + "}"));
    if (event.name == "control window") windows.push_back(nlohmann::json::parse("{" + std::string(event.args) + "}"));
  }, true);
  core::trace::discard();
  // A beat's output time: where it is in the output, plus the output time at which the output
  // starts (the range starts at 0).
  const auto timeOf = [&](std::int32_t beat) {
    for (const BeatPlayTime& played : report.beatPlayTimes) {
      if (played.beat == beat) return played.time + report.trimOffset;
    }
    return -1.0;
  };
  // One note a beat: those of beats 4 to 8, whose output start lies in the window.
  ASSERT_EQ(notes.size(), 5u);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const nlohmann::json& note = notes[i];
    EXPECT_EQ(note["trackId"], "a0");
    EXPECT_TRUE(note["clip"].is_string());
    EXPECT_EQ(note["channel"], 0);
    EXPECT_EQ(note["playDirection"], 1);
    EXPECT_NEAR(note["time"].get<double>(), timeOf(4 + static_cast<std::int32_t>(i)), 0.5) << i;
    EXPECT_GT(note["releaseTime"].get<double>(), note["time"].get<double>());
    for (const char* member : {"trackChannel", "audioOffset", "velocity"}) EXPECT_TRUE(note.contains(member));
  }
  ASSERT_FALSE(windows.empty());
  EXPECT_LT(windows.size(), report.controlWindows) << "only the window's beats are traced";
  for (const nlohmann::json& window : windows) {
    ASSERT_TRUE(window["controls"].is_object()) << window.dump();
    EXPECT_GE(window["fromTime"].get<double>(), timeOf(4) - 1.0);
    for (const auto& [name, values] : window["controls"].items()) {
      ASSERT_TRUE(values.is_array()) << name;
      EXPECT_EQ(values.size(), window["timeSlots"].get<std::size_t>()) << name;
      for (const auto& value : values) EXPECT_TRUE(value.is_number() || value.is_null()) << name;
    }
  }
}

TEST(ExportMix, InTapModeItNamesTheTappedControlsAndTheTapWindow) {
  OneClip mix;
  core::trace::StartOptions recording;
  recording.mode = core::trace::Mode::traceWithTaps;
  recording.beatWindow = core::trace::BeatWindow{4.0, 8.5};
  recording.tapDirectory = mix.folder.file("taps");
  core::trace::start(recording);
  CollectingSink sink;
  const ExportReport report = exportMix(mix.project, &sink, ExportOptions{});
  std::vector<std::string> names;
  for (const core::trace::TracedControl& control : core::trace::tracedControls()) names.push_back(control.name);
  // A beat's output time: where it is in the output, plus the output time at which the output
  // starts (the range starts at 0).
  const auto timeOf = [&](std::int32_t beat) {
    for (const BeatPlayTime& played : report.beatPlayTimes) {
      if (played.beat == beat) return played.time + report.trimOffset;
    }
    return -1.0;
  };
  const double from = timeOf(4);
  const double to = (timeOf(8) + timeOf(9)) / 2;  // half way through beat 8
  const bool inside = core::trace::inWindow(from + 0.01);
  const bool before = core::trace::inWindow(from - 0.01);
  const bool after = core::trace::inWindow(to + 0.01);
  const bool beforeEnd = core::trace::inWindow(to - 0.01);
  core::trace::stop();
  core::trace::discard();
  // The evaluator knows these, in the order the export registers them.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"volume", "pan", "eq-low", "eq-mid", "eq-high"}));
  ASSERT_GT(from, 0.0);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(before);
  EXPECT_TRUE(beforeEnd);
  EXPECT_FALSE(after);
}

// Keeps what the export hands to a caller's sink.
class SamplesSink final : public AudioSink {
 public:
  void writePlanar(const float*, const float*, std::size_t) override {
    ADD_FAILURE() << "the export writes interleaved";
  }
  void writeInterleaved(const float* interleaved, std::size_t frames) override {
    samples.insert(samples.end(), interleaved, interleaved + 2 * frames);
  }
  void setBeatTime(double) override {}
  void finish() override {}
  std::vector<float> samples;
};

// The project's muted channels are silent in the export; the master's channel and a channel that has
// no mixer are left as they are: the mix sounds as without them.
TEST(ExportMix, TheProjectsMutedChannelsAreSilentButNotTheMastersNorOneWithoutAMixer) {
  TempFolder folder;
  const fs::path source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 4.0, {"-c:a", "pcm_s16le"});
  const auto exported = [&](const std::string& muted) {
    timeline::fixtures::ProjectRecords records;
    timeline::fixtures::AudioShape shape;
    shape.beats = 8;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    records.project()["editorSettings"] = {{"mutedChannels", muted}};
    SamplesSink sink;
    exportMix(records.build(), &sink, ExportOptions{});
    return sink.samples;
  };
  const std::vector<float> unmuted = exported("");
  double energy = 0.0;
  for (const float sample : unmuted) energy += double(sample) * sample;
  ASSERT_GT(energy, 1.0) << "the track plays on channel 0";
  struct Row {
    const char* muted;
    bool silent;
  };
  for (const Row& row : {Row{"0", true}, Row{"17", false}, Row{"60", false}, Row{"17,60,0", true}}) {
    SCOPED_TRACE(row.muted);
    const std::vector<float> samples = exported(row.muted);
    ASSERT_EQ(samples.size(), unmuted.size());
    if (row.silent) {
      float peak = 0.0f;
      for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
      EXPECT_LT(peak, 1.0f / 32768.0f) << "below a 16-bit step";
    } else {
      EXPECT_EQ(samples, unmuted);
    }
  }
}

TEST(ExportMix, NeedsASinkOrAnOutputFile) {
  OneClip mix;
  EXPECT_THROW(exportMix(mix.project, nullptr, ExportOptions{}), std::invalid_argument);
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
