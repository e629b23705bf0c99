/*
 * Runs the ffmpeg and ffprobe programs through the shell to make audio files and to read back
 * their samples and properties. FixtureFolder owns the folder the files go into, and the reading
 * functions build on commandOutput. A command that fails is recorded as a test failure without an
 * exception, so callers still get a path or whatever output there was.
 */
#include "fixture_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fixtures {

namespace fs = std::filesystem;

// The process id keeps parallel runs apart; two objects of the same name in one process would
// share a folder.
FixtureFolder::FixtureFolder(const std::string& name)
    : root_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
  fs::create_directories(root_);
}

FixtureFolder::~FixtureFolder() {
  std::error_code ignored;
  // The overload with an error code does not throw for a file system error, which would end the
  // program if it left a destructor.
  fs::remove_all(root_, ignored);
}

std::string FixtureFolder::generate(const std::string& name, const std::string& source,
                                    const std::string& outputArguments) const {
  const std::string output = path(name);
  // The source and the path stand in single quotes, so neither may contain one. The output
  // arguments are unquoted, and the shell splits them into words.
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' " + outputArguments +
                              " '" + output + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return output;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

std::vector<float> ffmpegSamples(const std::string& path, int sampleRate) {
  std::string command = "ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:a:0 -f f32le";
  if (sampleRate > 0) command += " -ar " + std::to_string(sampleRate);
  const std::string bytes = commandOutput(command + " -");
  // The division drops a trailing part of a sample. One second of stereo at 44100 Hz is 352800
  // bytes and gives 88200 floats.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::string probeStream(const std::string& path, const std::string& entry) {
  std::string value = commandOutput("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                                    " -of default=noprint_wrappers=1:nokey=1 '" + path + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream stream(path, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float largest = 0;
  // Samples past the shorter run are not compared, and an empty run gives 0, so a caller that
  // cares about length must check it separately.
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

}  // namespace fixtures
