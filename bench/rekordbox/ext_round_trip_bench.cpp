// Reading, validating and writing back the EXT file of an hour-long track, against a plain copy
// of the same bytes from file to file, both written through the same flushed file writer.
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "rekordbox-addon/anlz/framing/anlz_reader.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/anlz/validation/anlz_validator.h"
#include "rekordbox-addon/files/file_set_writer.h"
#include "rekordbox-addon/files/read_whole_file.h"
#include "rekordbox-addon/usb/cue_sections.h"

namespace rb = tessaro::exporter::rekordbox;
namespace fs = std::filesystem;

namespace {

// Makes one synthetic document, serialises it once to a file in the temporary folder and times two
// loops over that file. Both loops share the object behind files(), which holds the paths and the
// byte count, and each writes to its own target, so the source stays the same between passes. The
// ratio is printed once the benchmarks have run, and the folder is removed when the program exits.
constexpr int kTrackSeconds = 3600;
constexpr int kDetailEntriesPerSecond = 150;
constexpr int kBeats = 128 * 60;  // an hour at 128 BPM

// The entry size goes into the low byte of a big-endian 32-bit header field, so entryBytes must
// stay below 256 to survive the cast. The entry count shows in the size of data alone: 6 bytes
// times 1200 entries gives 7200 bytes.
rb::AnlzSection rawSection(const char* code, std::uint32_t entryBytes, std::uint32_t entries, std::uint8_t seed) {
  rb::AnlzSection section;
  section.fourcc = code;
  section.lenHeader = 24;
  section.headerRaw = {0, 0, 0, static_cast<std::uint8_t>(entryBytes), 0, 0, 0, 0, 0, 0, 0, 0};
  section.data.resize(std::size_t{entryBytes} * entries);
  // The bytes run from 2 to 32, so none is zero; with seed 1 the first three are 3, 10 and 17.
  for (std::size_t i = 0; i < section.data.size(); ++i) section.data[i] = static_cast<std::uint8_t>((i * 7 + seed) % 31 + 2);
  return section;
}

rb::AnlzDocument hourLongExt() {
  rb::AnlzDocument document;
  document.headerExtra = {0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  rb::AnlzSection path;
  path.fourcc = "PPTH";
  path.lenHeader = 16;
  path.path = "/Contents/Artist/An Hour-Long Mix.mp3";
  document.sections.push_back(path);

  rb::AnlzSection vbr;
  vbr.fourcc = "PVBR";
  vbr.lenHeader = 16;
  vbr.vbr = rb::VbrIndex{};
  for (std::uint32_t i = 0; i < 400; ++i) vbr.vbr->index.push_back(i * 36000);
  document.sections.push_back(vbr);

  rb::AnlzSection grid;
  grid.fourcc = "PQTZ";
  grid.lenHeader = 24;
  grid.beatGrid = rb::BeatGrid{};
  for (int i = 0; i < kBeats; ++i) {
    // Multiplying before dividing keeps the rounding from building up: beat 1 falls at 468 ms
    // (468.75 cut) and beat 4 at exactly 1875 ms. The largest product, 7679 * 60000, still fits an
    // int.
    grid.beatGrid->beats.push_back(rb::Beat{static_cast<std::uint16_t>(i % 4 + 1), 12800, static_cast<std::uint32_t>(i * 60000 / 128)});
  }
  document.sections.push_back(grid);

  const std::uint32_t detailEntries = kTrackSeconds * kDetailEntriesPerSecond;
  document.sections.push_back(rawSection("PWV3", 1, detailEntries, 1));

  std::vector<rb::CuePoint> cues;
  for (std::uint8_t slot = 1; slot <= 8; ++slot) {
    rb::CuePoint cue;
    cue.slot = slot;
    cue.timeMs = slot * 60000u;
    cue.comment = "cue " + std::to_string(slot);
    cues.push_back(cue);
  }
  // These twelve cues keep the default slot. The one at minute 5 has the same time, 300000 ms, as
  // the cue in slot 5.
  for (std::uint32_t minute = 0; minute < 60; minute += 5) {
    rb::CuePoint cue;
    cue.timeMs = minute * 60000;
    cues.push_back(cue);
  }
  const auto cueSections = rb::buildCueSections(cues);
  // Leaves out the first two of the built sections and appends the rest in order. There must be at
  // least two, or begin() + 2 would pass the end.
  document.sections.insert(document.sections.end(), cueSections.begin() + 2, cueSections.end());

  rb::AnlzSection extGrid;
  extGrid.fourcc = "PQT2";
  extGrid.lenHeader = 56;
  extGrid.extBeatGrid = rb::ExtBeatGrid{};
  extGrid.extBeatGrid->beats.resize(kBeats, rb::ExtBeat{1, 0});
  document.sections.push_back(extGrid);

  document.sections.push_back(rawSection("PWV5", 2, detailEntries, 2));
  document.sections.push_back(rawSection("PWV4", 6, 1200, 3));

  rb::AnlzSection song;
  song.fourcc = "PSSI";
  song.lenHeader = 32;
  song.song = rb::SongStructure{};
  song.song->mood = 1;
  // Phrases start 64 beats apart, counted from 1, so the last starts at 119 * 64 + 1 = 7617. The
  // 120 phrases span the grid's 7680 beats, so a change to kBeats calls for another count here.
  for (std::uint16_t i = 0; i < 120; ++i) song.song->entries.push_back(rb::Phrase{static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i * 64 + 1), 1});
  document.sections.push_back(song);
  return document;
}

// Members are initialised in the order of their declaration, so folder must stay ahead of the
// paths made from it.
struct Files {
  fs::path folder = fs::temp_directory_path() / "rekordbox-ext-bench";
  std::string source = (folder / "ANLZ0000.EXT").string();
  std::string copy = (folder / "copy.EXT").string();
  std::string rewritten = (folder / "rewritten.EXT").string();
  std::size_t bytes = 0;

  Files() {
    fs::create_directories(folder);
    rb::FileSetWriter writer;
    const rb::Bytes file = rb::serializeDocument(hourLongExt());
    bytes = file.size();
    writer.write(source, file);
    writer.commit();
  }
  ~Files() { fs::remove_all(folder); }
};

Files& files() {
  static Files instance;
  return instance;
}

void BM_ExtReadValidateWrite(benchmark::State& state) {
  // Fetched before the loop, so that a first call, which builds and writes the source file, is not
  // timed.
  Files& f = files();
  for (auto _ : state) {
    const rb::Bytes bytes = rb::readWholeFile(f.source);
    const rb::AnlzDocument document = rb::parseDocument(bytes);
    rb::ValidationReport report;
    rb::validateAnlzBuffer(bytes, rb::kExtFile, report);
    rb::FileSetWriter writer;
    writer.write(f.rewritten, rb::serializeDocument(document));
    writer.commit();
    benchmark::DoNotOptimize(report.errors.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ExtReadValidateWrite)->Unit(benchmark::kMillisecond);

void BM_PlainFileCopy(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    // Written the way the export writes, flushed to the device, so that the ratio measures the
    // document work and not a difference in how the bytes reach the disk.
    rb::FileSetWriter writer;
    writer.write(f.copy, rb::readWholeFile(f.source));
    writer.commit();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond);

void printRatio(const RatioReporter& reporter) {
  std::printf("EXT of %d s (%zu bytes)\n", kTrackSeconds, files().bytes);
  // The names must match those the BENCHMARK macros register, which are the function names.
  reporter.printRatios({{"BM_ExtReadValidateWrite", "BM_PlainFileCopy"}});
}

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  printRatio(reporter);
  return 0;
}
