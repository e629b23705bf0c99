#pragma once
// Background video fixtures made by the ffmpeg command-line tool, and its own decode of them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::audio_engine::video::testing {

// Runs ffmpeg quietly with the arguments (the output path last); false when it fails.
bool runFfmpeg(const std::string& arguments);

// A testsrc2 video of the given size, rate and length, H.264 in yuv420p unless other output
// arguments are given.
std::filesystem::path makeTestVideo(const std::filesystem::path& path, int width, int height, int fps,
                                    double seconds, const std::string& outputArguments = "-c:v libx264 -g 12");

// Every frame of the file as ffmpeg decodes it, each width x height luma bytes followed by the two
// quarter-size chroma planes.
std::vector<std::vector<std::uint8_t>> ffmpegFrames(const std::filesystem::path& path, int width, int height);

// Sets the first track's display matrix to a quarter turn (+90 or -90 degrees as FFmpeg reports it).
void setDisplayRotation(const std::filesystem::path& mp4, int degrees);

}  // namespace tessaro::audio_engine::video::testing
