// A 1080p background video played frame by frame through the player (decoder thread and all),
// against ffmpeg's own decode of the same file to RGBA on standard output, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/common/ratio_reporter.h"
#include "engine/video/gl/tests/test_context.h"
#include "engine/video/gl/tests/video_fixture.h"
#include "engine/video/gl/background_video/video_player.h"

namespace video = tessaro::audio_engine::video;

namespace {

// Filled by main before the benchmarks run and reset by it afterwards.
std::unique_ptr<video::testing::TempFolder> folder;
std::filesystem::path clip;
constexpr int kFps = 30;
constexpr int kFrames = 90;

// The player is made and destroyed inside the timed loop, so its start-up and shutdown count, as
// the launch of the process does for ffmpeg.
void BM_PlayerFrames(benchmark::State& state) {
  for (auto _ : state) {
    video::VideoPlayer player(clip, 0, "bench");
    for (int k = 0; k < kFrames; ++k) {
      // Times are in microseconds, at the middle of each frame: k = 0 asks for 16,667 and k = 89
      // for 2,983,333, still inside the 3-second clip.
      auto sample = player.sampleAt((k + 0.5) / kFps * 1e6, false);
      if (!sample) {
        state.SkipWithError("no frame");
        return;
      }
      benchmark::DoNotOptimize(sample->base->picture->data[0]);
    }
  }
}
BENCHMARK(BM_PlayerFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegRgba(benchmark::State& state) {
  // The pixels go to /dev/null, so no disk write is timed, and -nostdin keeps ffmpeg from reading
  // the terminal.
  const std::string command =
      "ffmpeg -nostdin -loglevel error -i '" + clip.string() + "' -f rawvideo -pix_fmt rgba - > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}
BENCHMARK(BM_FfmpegRgba)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  folder = std::make_unique<video::testing::TempFolder>();
  // The cast keeps the length exact for frame counts that kFps does not divide: 100 frames would
  // give 3.33 s, not 3.
  clip = video::testing::makeTestVideo(folder->path() / "clip.mp4", 1920, 1080, kFps, double(kFrames) / kFps);
  RatioReporter reporter;
  const bool ran = reporter.run(argc, argv);
  reporter.printRatios({{"BM_PlayerFrames", "BM_FfmpegRgba"}});
  folder.reset();
  return ran ? 0 : 1;
}
