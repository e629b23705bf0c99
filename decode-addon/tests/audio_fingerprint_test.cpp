#include "decode-addon/fingerprint/audio_fingerprint.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// A 16-bit PCM WAV file of silence with any channel count.
std::vector<std::uint8_t> silentWav(std::uint16_t channels, std::uint32_t frames) {
  const std::uint32_t dataSize = frames * channels * 2;
  std::vector<std::uint8_t> file(44 + dataSize, 0);
  auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  std::memcpy(file.data(), "RIFF", 4);
  put(4, 36 + dataSize, 4);
  std::memcpy(file.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, channels, 2);
  put(24, 44100, 4);
  put(28, 44100u * channels * 2, 4);
  put(32, channels * 2u, 2);
  put(34, 16, 2);
  std::memcpy(file.data() + 36, "data", 4);
  put(40, dataSize, 4);
  return file;
}

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(AudioFingerprint, AFailedFingerprintReleasesItsChromaprintContext) {
  // More channels than the resampler takes: the input opens, the resampler set-up fails after the
  // Chromaprint context exists.
  const std::vector<std::uint8_t> file = silentWav(65, 64);
  auto fail = [&] {
    try {
      AudioFingerprint fingerprint(file, 120);
      ADD_FAILURE() << "a fingerprint of 65 channels";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Could not allocate resampler options");
    }
  };
  fail();
  const std::size_t before = heapInUse();
  for (int i = 0; i < 20; ++i) fail();
  // A context holds a few hundred KiB; twenty lost ones would be several MiB.
  EXPECT_LT(heapInUse(), before + 1024 * 1024);
}

}  // namespace
