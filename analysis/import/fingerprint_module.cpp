/*
 * Hashes audio as if it had been saved as a 16-bit stereo WAV file, without building that file in
 * memory. The header goes into the digest first, then the samples, converted chunk by chunk in
 * frame order. Four frames at a time take a vector path and the remainder a scalar one; both must
 * yield identical bytes, or the digest would depend on where a sample falls.
 */
#include "analysis/import/fingerprint_module.h"

#include <emmintrin.h>
#include <openssl/evp.h>

#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/exception.h"

namespace tessaro::inference::import {
namespace {

// Must stay a multiple of 4, so that the scalar path is needed at the end of the last chunk alone;
// the buffer for it takes 262144 bytes.
constexpr std::size_t kChunkFrames = 65536;

void putU16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, 44> wavHeader(std::uint64_t frames, std::int32_t sampleRate) {
  std::array<std::uint8_t, 44> header{};
  const auto dataBytes = static_cast<std::uint32_t>(4 * frames);
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  std::uint8_t* p = header.data();
  std::copy_n("RIFF", 4, p);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header plus the samples.
  putU32(p + 4, dataBytes + 36);
  std::copy_n("WAVEfmt ", 8, p + 8);
  putU32(p + 16, 16);
  putU16(p + 20, 1);
  putU16(p + 22, 2);
  putU32(p + 24, rate);
  // Bytes per second, at 4 bytes a stereo frame: 44100 gives 176400. The rate is part of the
  // hashed bytes, so equal samples at different rates get different digests.
  putU32(p + 28, rate * 4);
  putU16(p + 32, 4);
  putU16(p + 34, 16);
  std::copy_n("data", 4, p + 36);
  putU32(p + 40, dataBytes);
  return header;
}

// Nearest integer with ties to even (the default rounding mode), clamped; NaN gives the minimum.
std::int16_t toPcm16(float sample) {
  const float scaled = std::nearbyint(sample * 32768.0f);
  // Written as a negated comparison because any comparison with NaN is false. A sample of 0.5
  // becomes 16384, while 1.0 scales to 32768 and is clamped to 32767 below.
  if (!(scaled >= -32768.0f)) return -32768;
  if (scaled > 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);
}

// toPcm16 of four frames in SSE2 lanes, written as little-endian left/right pairs. The conversion
// rounds to nearest, ties to even, as nearbyint does in the default rounding mode; the minimum taken
// first keeps large values at the maximum, and conversion gives the integer minimum, saturated to
// -32768, for values below the range and for not-a-number.
void putFourFrames(const float* left, const float* right, std::uint8_t* out) {
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 largest = _mm_set1_ps(32767.0f);
  const auto convert = [&](const float* samples) {
    // The operand order matters: _mm_min_ps returns its second operand when either is NaN, so NaN
    // reaches the conversion instead of turning into 32767.
    return _mm_cvtps_epi32(_mm_min_ps(largest, _mm_mul_ps(_mm_loadu_ps(samples), scale)));
  };
  const __m128i words = _mm_packs_epi32(convert(left), convert(right));  // 4 left, then 4 right
  // Moves the four right samples to the low half, then interleaves: L0 R0 L1 R1 L2 R2 L3 R3.
  const __m128i frames = _mm_unpacklo_epi16(words, _mm_unpackhi_epi64(words, words));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), frames);
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::pair<std::string, std::uint64_t> hashAudioAsWav(const audio::AudioBuffer& audio) {
  // The smart pointer frees the context on the throwing paths as well.
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw Exception("fingerprint: SHA-256 init failed");
  }
  // No channels or a negative frame count yields 0 frames; the digest then covers the header
  // alone.
  const std::uint64_t frames = audio.channels() > 0 ? static_cast<std::uint64_t>(std::max(audio.frames(), 0)) : 0;
  const auto header = wavHeader(frames, audio.sampleRate);
  EVP_DigestUpdate(context.get(), header.data(), header.size());
  if (frames > 0) {
    const std::span<const float> left = audio.channel(0);
    const std::span<const float> right = audio.channel(audio.channels() >= 2 ? 1 : 0);
    std::vector<std::uint8_t> chunk(kChunkFrames * 4);
    for (std::uint64_t start = 0; start < frames; start += kChunkFrames) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, frames - start));
      // A last chunk of 10 frames sends 8 through the vector path and 2 through the scalar loop.
      const std::size_t vectorEnd = count - count % 4;
      for (std::size_t i = 0; i < vectorEnd; i += 4) {
        putFourFrames(&left[start + i], &right[start + i], &chunk[4 * i]);
      }
      for (std::size_t i = vectorEnd; i < count; ++i) {
        putU16(&chunk[4 * i], static_cast<std::uint16_t>(toPcm16(left[start + i])));
        putU16(&chunk[4 * i + 2], static_cast<std::uint16_t>(toPcm16(right[start + i])));
      }
      // Successive updates hash the same as one joined image, so the chunk size has no influence
      // on the digest.
      EVP_DigestUpdate(context.get(), chunk.data(), 4 * count);
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    throw Exception("fingerprint: SHA-256 final failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first; the 32 bytes of SHA-256 make 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return {hex, 44 + 4 * frames};
}

std::string FingerprintModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  clearCancel();
  progress(10);
  const auto [digest, bytes] = hashAudioAsWav(audio);
  // Cancelling does not interrupt the hashing; it is noticed here, and the finished digest is
  // dropped.
  if (cancelRequested()) return "{}";
  const double duration = audio.sampleRate >= 1 ? static_cast<double>(audio.frames()) / audio.sampleRate : 0.0;
  std::ostringstream text;
  // The stream's default precision writes the duration with six significant digits, so 245.123456
  // appears as 245.123.
  text << "{\"sha256\": \"" << digest << "\", \"wavBytes\": " << bytes << ", \"duration\": " << duration
       << ", \"channels\": " << audio.channels() << ", \"sampleRate\": " << audio.sampleRate << "}";
  progress(100);
  return text.str();
}

}  // namespace tessaro::inference::import
