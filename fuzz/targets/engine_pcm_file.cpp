// The engine's WAV and AIFF reader on any bytes: the chunk scan, FFmpeg's probe of the same bytes
// and, for a file it accepts, reads of frames at its start, across its end and before it. The bytes
// stand in a memory file opened by its /proc path, as the reader opens any path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/codec/pcm/pcm_file.h"

namespace codec = tessaro::audio_engine::codec;

namespace {

constexpr std::int64_t kFramesRead = 512;

const std::string& memoryFilePath(int& descriptor) {
  static int file = memfd_create("pcm-input", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  if (file < 0) std::abort();
  descriptor = file;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int descriptor = -1;
  const std::string& path = memoryFilePath(descriptor);
  if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  std::string reason;
  const auto file = codec::openPcmFile(path, 44100, &reason);
  if (!file) return 0;
  std::vector<float> left(kFramesRead), right(kFramesRead);
  const std::int64_t frames = file->frames();
  file->read(0, kFramesRead, left.data(), right.data());
  file->read(frames - kFramesRead / 2, kFramesRead, left.data(), right.data());
  file->read(-kFramesRead / 2, kFramesRead, left.data(), right.data());
  return 0;
}
