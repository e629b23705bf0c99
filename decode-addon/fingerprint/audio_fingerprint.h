#pragma once
// The acoustic fingerprint of the beginning of a track (by default its first 120 seconds), computed by
// Chromaprint from the audio mixed to mono 16-bit at Chromaprint's rate.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/decoding/ffmpeg_ptr.h"

struct ChromaprintContextPrivate;

struct ChromaprintDeleter {
  void operator()(ChromaprintContextPrivate* context) const noexcept;
};

class AudioFingerprint : public AudioBase {
 public:
  // maxDuration: seconds to fingerprint; 0 or less fingerprints everything.
  AudioFingerprint(const std::string& path, int maxDuration);
  AudioFingerprint(const std::vector<std::uint8_t>& bytes, int maxDuration);

  const std::string& fingerprint() const noexcept { return fingerprint_; }
  double duration() const noexcept { return duration_; }
  std::uint32_t fingerprintHash() const noexcept { return fingerprintHash_; }
  const std::vector<std::uint32_t>& rawFingerprint() const noexcept { return rawFingerprint_; }
  int algorithm() const noexcept { return algorithm_; }

 private:
  void compute();
  // Feeds up to the remaining budget of converted samples; false once the budget is spent.
  void feed(int converted);
  bool budgetLeft() const noexcept { return fed_ < maxSamples_; }

  ConverterPtr converter_;
  // Owned, so that a constructor that throws releases it too.
  std::unique_ptr<ChromaprintContextPrivate, ChromaprintDeleter> chromaprint_;
  int maxDuration_;
  int inRate_ = 0;
  int channels_ = 0;
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  int chromaprintRate_ = 0;
  int chromaprintChannels_ = 0;
  std::string fingerprint_;
  double duration_ = 0;
  std::uint32_t fingerprintHash_ = 0;
  std::vector<std::uint32_t> rawFingerprint_;
  int algorithm_ = 1;
  std::int64_t maxSamples_ = 0;
  std::int64_t fed_ = 0;
  std::vector<std::int16_t> buffer_;
};
