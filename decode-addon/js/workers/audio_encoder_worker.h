#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>

#include "decode-addon/encoding/encoder_options.h"
#include "decode-addon/js/track_worker.h"

// startEncoder, processEncoder, flushEncoder and closeEncoder: one worker per call, on the encoder
// registered under the call's id. Failures are kept in the worker's own error and rejected on
// completion.
class AudioEncoderWorker : public TrackWorker {
 public:
  enum class EncoderOperation : std::int32_t { Start = 0, Encode = 1, Flush = 2, Close = 3 };

  static Napi::Value startEntry(const Napi::CallbackInfo& info);
  static Napi::Value processEntry(const Napi::CallbackInfo& info);
  static Napi::Value flushEntry(const Napi::CallbackInfo& info);
  static Napi::Value closeEntry(const Napi::CallbackInfo& info);

 private:
  AudioEncoderWorker(Napi::Env env, EncoderOperation operation, std::uint32_t encoderId);

  void work() override;
  void settle() override;
  void fail(const std::string& message) override { errorMessage_ = message; }
  // The encoder functions reject such failures with a plain string.
  void rejectCompletionFailure(CompletionFailure kind, const Napi::Error* napiError, const std::string& message) override;

  // The processEncoder samples, left then right, copied at the call.
  std::vector<std::vector<float>> channels_;
  std::string outputPath_;
  EncoderOperation operation_;
  EncoderOptions options_;
  EncoderFormat format_ = EncoderFormat::Flac;
  std::uint32_t encoderId_;
  std::string errorMessage_;
  std::string resultPath_;
  std::vector<std::uint8_t> resultData_;
};
