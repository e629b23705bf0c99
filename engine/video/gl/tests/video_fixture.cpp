/*
 * Builds test clips and reference frames by running the ffmpeg command through the shell. Frames
 * come back over a pipe as packed planes, while a rotation is patched straight into the bytes of a
 * finished MP4.
 */
#include "engine/video/gl/tests/video_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tessaro::audio_engine::video::testing {

bool runFfmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments;
  return std::system(command.c_str()) == 0;
}

std::filesystem::path makeTestVideo(const std::filesystem::path& path, int width, int height, int fps,
                                    double seconds, const std::string& outputArguments) {
  runFfmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
            ":rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds) + " -pix_fmt yuv420p " +
            outputArguments + " '" + path.string() + "'");
  return path;
}

std::vector<std::vector<std::uint8_t>> ffmpegFrames(const std::filesystem::path& path, int width, int height) {
  const std::string command =
      "ffmpeg -nostdin -loglevel error -i '" + path.string() + "' -f rawvideo -pix_fmt yuv420p -";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<std::vector<std::uint8_t>> frames;
  if (pipe == nullptr) return frames;
  // One luma byte per pixel plus two chroma planes of half the width and height: 64x48 gives 3072
  // + 2 * 768 = 4608 bytes. A short read ends the loop below, so a partial frame is never
  // returned.
  const std::size_t frameBytes = std::size_t(width) * height + 2 * (std::size_t(width / 2) * (height / 2));
  std::vector<std::uint8_t> frame(frameBytes);
  while (std::fread(frame.data(), 1, frameBytes, pipe) == frameBytes) frames.push_back(frame);
  ::pclose(pipe);
  return frames;
}

void setDisplayRotation(const std::filesystem::path& mp4, int degrees) {
  std::string data;
  {
    // The inner scope closes this stream before the same path is truncated and rewritten at the
    // end.
    std::ifstream in(mp4, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t box = data.find("tkhd");
  if (box == std::string::npos) return;
  // After the type: version and flags, creation, modification, track id, reserved, duration,
  // 8 reserved bytes, layer, group, volume, reserved; then nine big-endian 32-bit entries.
  const std::size_t matrix = box + 4 + 4 * 6 + 8 + 8;
  // 0x10000 is 1.0 in 16.16 fixed point. Any angle other than -90 gets the matrix for +90.
  const std::int32_t b = degrees == -90 ? 0x10000 : -0x10000;
  const std::int32_t entries[9] = {0, b, 0, -b, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) {
    const auto value = static_cast<std::uint32_t>(entries[i]);
    // Most significant byte first, so 0x10000 is stored as 00 01 00 00. Bytes are overwritten in
    // place; the file keeps its length, and offsets stored elsewhere in it stay valid.
    for (int k = 0; k < 4; ++k) data[matrix + 4 * i + k] = static_cast<char>(value >> (24 - 8 * k));
  }
  std::ofstream(mp4, std::ios::binary) << data;
}

}  // namespace tessaro::audio_engine::video::testing
