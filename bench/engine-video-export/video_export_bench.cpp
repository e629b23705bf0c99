// Frames per second of a 1080p30 export with a colour background on llvmpipe (the frames drawn,
// converted to NV12 on the GPU, read back and encoded with libx264, AAC audio, MP4 file), against
// the ffmpeg CLI encoding the same RGBA frames with libx264 at the same settings (GOP 60, no
// B-frames, High 4.0, the same bit rate, NV12, no scene cuts) in the same run. The CLI makes its
// frames with its colour source instead of reading a file of raw frames, which at 8 MB a frame
// would not fit the disk. Beside it, the same export of a scene of the preset visualizer (per-frame
// and per-pixel equations, warp and composite shaders, a wave) against the audio's own length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/video/export/driver/export_driver.h"
#include "engine/video/export/mp4/mp4_sink.h"
#include "engine/video/export/mp4/video_encoder_choice.h"
#include "engine/video/model/reading/parse_export_spec.h"

namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;

namespace {

constexpr int kSeconds = 4;
constexpr int kRate = 48000;
constexpr const char* kSpec = R"({"width": 1920, "height": 1080, "fps": 30, "codec": "h264",
  "settings": [{"key": "a", "linkMixRecordKey": "t1", "background": "color", "color": "#204080"}],
  "timeline": [{"startBeat": 0, "settingsKey": "a"}],
  "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
  "global": {"fadeInSeconds": 0.5, "fadeOutSeconds": 0.5, "durationSeconds": 4}, "assets": {}})";

constexpr const char* kVisualizerSpec = R"({"width": 1920, "height": 1080, "fps": 30, "codec": "h264",
  "butterchurnNative": true,
  "settings": [{"key": "a", "linkMixRecordKey": "t1", "background": "animation", "animationStyle": 0}],
  "timeline": [{"startBeat": 0, "settingsKey": "a"}],
  "tracks": [{"mixRecordKey": "t1", "startBeat": 0, "artist": "Ann", "title": "Tide"}],
  "global": {"fadeInSeconds": 0.5, "fadeOutSeconds": 0.5, "durationSeconds": 4},
  "assets": {"presets": [{"name": "bench", "path": "PRESET"}]}})";

constexpr const char* kPreset = R"({"baseVals": {"zoom": 1.01, "rot": 0.01, "wave_mode": 2, "wave_a": 0.8,
  "decay": 0.98, "gammaadj": 1.5, "bmotionvectorson": 0},
  "init_eqs_str": "a.q1 = 0;",
  "frame_eqs_str": "a.q1 = a.q1 + a.bass * 0.01; a.wave_r = 0.5 + 0.5 * Math.sin(a.time);",
  "pixel_eqs_str": "a.zoom = a.zoom + 0.02 * Math.sin(a.rad * 10 + a.time); a.rot = a.rot + 0.01 * Math.cos(a.ang * 3);",
  "warp": "shader_body { vec2 uv2 = uv + 0.002 * vec2(sin(uv.y * 20.0 + time), cos(uv.x * 20.0 + time)); ret = texture(sampler_main, uv2).xyz * 0.98 + 0.01 * texture(sampler_blur1, uv).xyz; }",
  "comp": "shader_body { vec3 c = texture(sampler_main, uv).xyz; c += 0.3 * texture(sampler_blur1, uv).xyz; ret = c * 1.2; }"})";

std::unique_ptr<fixtures::TempFolder> folder;
std::string visualizerSpec;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void exportSeconds(benchmark::State& state, const std::string& specText) {
  std::string error;
  const auto spec = video::parseExportSpec(specText, error);
  if (!spec) throw std::runtime_error(error);
  std::vector<float> block(2 * 1024);
  for (std::size_t i = 0; i < 1024; ++i) block[2 * i] = block[2 * i + 1] = std::sin(0.06 * static_cast<double>(i));
  for (auto _ : state) {
    video::Mp4SinkSettings settings;
    settings.output = folder->file("export.mp4");
    settings.encoder = spec->encoder;
    settings.sampleRate = kRate;
    video::ExportDriver::Options options;
    options.spec = *spec;
    options.sampleRate = kRate;
    options.sink = video::makeMp4Sink(settings, error);
    if (!options.sink) throw std::runtime_error(error);
    const auto start = std::chrono::steady_clock::now();
    video::ExportDriver driver(std::move(options));
    std::promise<void> done;
    driver.launchNative({}, [&done](bool, const std::string&) { done.set_value(); });
    for (int pushed = 0; pushed < kSeconds * kRate; pushed += 1024) driver.pushAudio(block.data(), 1024);
    driver.endAudio();
    if (!driver.waitFinished(error)) throw std::runtime_error(error);
    done.get_future().wait();
    driver.joinVideoThread();
    state.SetIterationTime(secondsSince(start));
    // Where the frame thread's time went, for reading the ratio.
    const video::ExportProgress progress = driver.progress();
    state.counters["draw_ms"] = progress.drawMs;
    state.counters["compose_ms"] = progress.composeMs;
    state.counters["readback_ms"] = progress.readbackMs;
    state.counters["audio_ms"] = progress.encodeMs;
    state.counters["plan_wait_ms"] = progress.planWaitMs;
  }
  state.counters["fps"] = benchmark::Counter(kSeconds * 30.0 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

void BM_VideoExport(benchmark::State& state) { exportSeconds(state, kSpec); }

void BM_VisualizerExport(benchmark::State& state) { exportSeconds(state, visualizerSpec); }

void BM_FfmpegCli(benchmark::State& state) {
  const std::string bitrate = std::to_string(video::defaultVideoBitrate(1920, 1080, video::VideoCodec::h264));
  const std::vector<std::string> arguments = {
      "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "color=c=0x204080:s=1920x1080:r=30:d=" + std::to_string(kSeconds),
      "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + std::to_string(kSeconds),
      "-vf", "format=rgba,format=nv12", "-c:v", "libx264", "-profile:v", "high", "-level", "4.0", "-g", "60",
      "-bf", "0", "-b:v", bitrate, "-x264-params", "scenecut=0", "-c:a", "aac", "-ac", "2", "-b:a", "192000",
      folder->file("cli.mp4").string()};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (fixtures::runProgram("/usr/bin/ffmpeg", arguments) != 0) throw std::runtime_error("ffmpeg failed");
    state.SetIterationTime(secondsSince(start));
  }
  state.counters["fps"] = benchmark::Counter(kSeconds * 30.0 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VideoExport)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Slower than real time on a loaded machine, so in fewer repetitions.
BENCHMARK(BM_VisualizerExport)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCli)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  folder = std::make_unique<fixtures::TempFolder>();
  const std::filesystem::path preset = folder->file("bench.json");
  std::ofstream(preset) << kPreset;
  visualizerSpec = kVisualizerSpec;
  visualizerSpec.replace(visualizerSpec.find("PRESET"), 6, preset.string());
  const int status = runWithRatios(argc, argv,
                                   {{"BM_VideoExport", "BM_FfmpegCli"},
                                    {"BM_VisualizerExport", "real time", kSeconds * 1e9}});
  folder.reset();
  return status;
}
