#pragma once
// Audio fixtures made at test time with the ffmpeg CLI, and what the ffmpeg and ffprobe CLIs report
// about them, as the independent reference of the tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// A folder of its own under the temporary directory, removed with the object.
class FixtureFolder {
 public:
  explicit FixtureFolder(const std::string& name);
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // Runs ffmpeg with an lavfi source (for example "sine=frequency=440:duration=2") and output
  // arguments, writing `name`; returns its path.
  std::string generate(const std::string& name, const std::string& source, const std::string& outputArguments) const;

 private:
  std::filesystem::path root_;
};

// The output of a shell command; fails the calling test when the command fails.
std::string commandOutput(const std::string& command);

// `ffmpeg -i path -f f32le [-ar rate] -`: interleaved float samples.
std::vector<float> ffmpegSamples(const std::string& path, int sampleRate = 0);

// One value that ffprobe reports for the first audio stream (for example "duration", "sample_rate").
std::string probeStream(const std::string& path, const std::string& entry);

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Largest absolute difference between two sample runs over their common length.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace fixtures
