// The audio file writer encoding a minute of stereo audio against the ffmpeg CLI encoding the same
// samples (read from a raw float file) with the same codec settings, in turns in each iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "cli_timing.h"
#include "engine/codec/ffmpeg/audio_file_writer.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace codec = tessaro::audio_engine::codec;
using Format = codec::AudioFileWriter::Format;

namespace {

constexpr int kRate = 44100;
// One minute is 2646000 frames, which makes 645 full blocks of 4096 and a last one of 4080.
constexpr int kFrames = kRate * 60;
constexpr int kBlock = 4096;

std::unique_ptr<codec::testing::TempFolder> folder;
// The same samples in two forms: planes feeds the writer from memory, and raw is the path of the
// interleaved file that ffmpeg reads. Main fills both before any benchmark runs.
std::vector<std::vector<float>> planes;
std::string raw;

// The format and bit depth steer the writer, cliCodec steers ffmpeg. The two describe the same
// encoding, so a change to one needs the matching change to the other or the ratio compares
// different work.
struct Encoding {
  const char* name;
  Format format;
  int bitDepth;
  std::vector<std::string> cliCodec;
};

const Encoding kEncodings[] = {
    {"wav16", Format::wav, 16, {"-c:a", "pcm_s16le"}},
    {"flac16", Format::flac, 16, {"-c:a", "flac", "-sample_fmt", "s16", "-compression_level", "5"}},
    {"mp3_320k", Format::mp3, 16, {"-c:a", "libmp3lame", "-b:a", "320k"}},
};

// The time runs from building the writer until close returns, so opening the file and finishing it
// count, as they do in a whole ffmpeg run.
void BM_Writer(benchmark::State& state, const Encoding& encoding) {
  const std::string extension = codec::AudioFileWriter::muxerName(encoding.format);
  const std::string ours = folder->file("ours." + extension).string();
  for (auto _ : state) {
    const double start = now();
    codec::AudioFileWriter writer(ours, encoding.format,
                                  {kRate, 2, encoding.format == Format::mp3 ? 320 : 0, -1, false, encoding.bitDepth});
    if (!writer.open()) state.SkipWithError(writer.lastError().c_str());
    std::vector<std::vector<float>> block(2, std::vector<float>(kBlock));
    for (int done = 0; done < kFrames; done += kBlock) {
      const int frames = std::min(kBlock, kFrames - done);
      // assign also sets the length, so the last block shrinks to the 4080 frames that are left.
      for (int c = 0; c < 2; ++c) block[static_cast<std::size_t>(c)].assign(planes[static_cast<std::size_t>(c)].begin() + done,
                                                                         planes[static_cast<std::size_t>(c)].begin() + done + frames);
      writer.write(block);
    }
    writer.drain();
    if (!writer.close()) state.SkipWithError(writer.ioError().c_str());
    state.SetIterationTime(now() - start);
  }
}

void BM_FfmpegCli(benchmark::State& state, const Encoding& encoding) {
  const std::string extension = codec::AudioFileWriter::muxerName(encoding.format);
  const std::string theirs = folder->file("theirs." + extension).string();
  for (auto _ : state) {
    // The raw file has no header, so its sample format, rate and channel count must come before
    // -i; what follows the input applies to the output.
    std::vector<std::string> arguments = {"-f", "f32le", "-ar", std::to_string(kRate), "-ac", "2", "-i", raw};
    arguments.insert(arguments.end(), encoding.cliCodec.begin(), encoding.cliCodec.end());
    arguments.push_back(theirs);
    state.SetIterationTime(timeFfmpeg(arguments));
  }
}

}  // namespace

int main(int argc, char** argv) {
  folder = std::make_unique<codec::testing::TempFolder>();
  planes.assign(2, std::vector<float>(kFrames));
  std::vector<std::uint8_t> interleaved(static_cast<std::size_t>(kFrames) * 2 * sizeof(float));
  for (int i = 0; i < kFrames; ++i) {
    planes[0][static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kRate));
    planes[1][static_cast<std::size_t>(i)] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 660.0 * i / kRate));
    // Each frame takes eight bytes, left sample first: frame 10 has its left sample at byte 80 and
    // its right one at 84. The bytes are copied in the machine's own order, which is that of f32le
    // on a little-endian machine.
    std::memcpy(&interleaved[static_cast<std::size_t>(i) * 8], &planes[0][static_cast<std::size_t>(i)], 4);
    std::memcpy(&interleaved[static_cast<std::size_t>(i) * 8 + 4], &planes[1][static_cast<std::size_t>(i)], 4);
  }
  raw = folder->file("minute.f32").string();
  codec::testing::writeBytes(raw, interleaved);
  std::vector<BenchmarkRatio> ratios;
  for (const Encoding& encoding : kEncodings) {
    const std::string ours = std::string("BM_Writer/") + encoding.name;
    const std::string theirs = std::string("BM_FfmpegCli/") + encoding.name;
    using Function = void (*)(benchmark::State&, const Encoding&);
    // Registers the two sides of an encoding one after the other. The same name strings go into
    // ratios, which is how the results are found again for printing.
    for (const auto& [name, function] : {std::pair<std::string, Function>{ours, BM_Writer}, {theirs, BM_FfmpegCli}}) {
      benchmark::RegisterBenchmark(name.c_str(), function, encoding)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
    ratios.push_back({ours, theirs});
  }
  RatioReporter reporter;
  const bool ran = reporter.run(argc, argv);
  reporter.printRatios(ratios);
  folder.reset();
  return ran ? 0 : 1;
}
