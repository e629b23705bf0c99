/*
 * Decodes audio to 16-bit samples and wraps them in an in-memory WAV file, handed to JavaScript as
 * an ArrayBuffer. work() obtains the decoder and refuses audio longer than WavImage::kMaxFrames;
 * settle() builds the image from decoder_, which the worker keeps until then.
 */
#include "decode-addon/js/workers/audio_convert_to_wav_worker.h"

#include <cstring>
#include <stdexcept>

#include "decode-addon/encoding/wav_image.h"

namespace {
constexpr const char* kInputError = "Expected an ArrayBuffer or a string as the first argument";
}

AudioConvertToWavWorker::AudioConvertToWavWorker(Napi::Env env, AudioInput input, int sampleRate)
    : TrackWorker(env, "Unknown error occurred while decoding audio data"), input_(std::move(input)), sampleRate_(sampleRate) {}

Napi::Value AudioConvertToWavWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, kInputError);
  const int sampleRate = sampleRateArgument(info, 1);
  AudioInput input = audioInputOf(info[0], kInputError);
  auto* worker = new AudioConvertToWavWorker(env, std::move(input), sampleRate);
  worker->Queue();
  return worker->promise();
}

void AudioConvertToWavWorker::work() {
  decoder_.reset(openAudioInput<AudioDecoderWav>(input_, sampleRate_));
  // Refused here rather than written with sizes that wrap around.
  if (std::uint64_t(decoder_->samplesPerChannel()) > WavImage::kMaxFrames) {
    // Frees the decoded samples before the throw and leaves decoder_ null, the state that settle()
    // rejects.
    decoder_.reset();
    throw std::length_error("Audio is too long for a WAV file");
  }
}

void AudioConvertToWavWorker::settle() {
  if (!decoder_) return reject("Failed to decode audio data");
  const auto& channels = decoder_->channelData();
  const std::vector<std::int16_t>& left = channels[0];
  // Mono input passes the same vector twice, so both sides of the stereo image match; channels
  // after the second are not written. A frame takes 4 bytes, so one second at 44100 Hz adds
  // 176400.
  const std::vector<std::int16_t>& right = channels.size() == 1 ? channels[0] : channels[1];
  const std::vector<std::uint8_t> image = WavImage::build(left, right, std::uint64_t(decoder_->samplesPerChannel()),
                                                          static_cast<std::uint32_t>(sampleRate_));
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(Env(), image.size());
  std::memcpy(buffer.Data(), image.data(), image.size());
  resolve(buffer);
}
