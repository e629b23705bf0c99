#pragma once
// Audio for the analysis modules: files decoded through FFmpeg (opened only through the guarded
// media input), and samples handed over in memory, both as planar floats at the target rate.
// Failures are AudioLoadError with an upper-case code: FILE_EMPTY, FILE_NOT_FOUND,
// FORMAT_UNRECOGNIZED, FILE_OPEN_FAILED, FILE_ACCESS_DENIED, NO_AUDIO_STREAM, CODEC_UNSUPPORTED,
// DECODE_FAILED and AUDIO_TOO_LONG; CANCELLED when the options' cancelled() said so.
#include <cstdint>
#include <string>

#include "analysis/audio/audio_buffer.h"
#include "analysis/audio/audio_decode_options.h"

namespace tessaro::inference::audio {

AudioBuffer decodeAudioFile(const std::string& path, const AudioDecodeOptions& options);

// Interleaved samples; resampled only when the rate changes, mixed down when mono is asked for.
// The progress function is not called.
AudioBuffer loadAudioFromSamples(const float* samples, std::int32_t frames, std::int32_t channels,
                                 std::int32_t sampleRate, const AudioDecodeOptions& options);

}  // namespace tessaro::inference::audio
