/*
 * Decodes a run of frames from a file with the help of a cached frame table. entry() checks the
 * arguments and queues a worker, work() looks up the table and decodes by it, and settle() turns
 * the samples into a JavaScript object. decoder_ is the only result passed from work() to
 * settle(), and a null there becomes a rejection.
 */
#include "decode-addon/js/workers/audio_chunk_decoder_worker.h"

#include "decode-addon/files/read_attempt.h"
#include "decode-addon/js/js_chunk_result.h"
#include "decode-addon/probing/information_cache.h"

AudioChunkDecoderWorker::AudioChunkDecoderWorker(Napi::Env env, std::string path, std::int32_t startFrameIdx,
                                                 std::int32_t frameCount, int sampleRate)
    : TrackWorker(env, "Unknown error in chunk decode"),
      path_(std::move(path)),
      startFrameIdx_(startFrameIdx),
      frameCount_(frameCount),
      sampleRate_(sampleRate) {}

Napi::Value AudioChunkDecoderWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 4) throw Napi::TypeError::New(env, "Expected (filePath, startFrameIdx, frameCount, sampleRate)");
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "Expected string filePath");
  // Int32Value() drops fractions, so a frameCount of 10.9 becomes 10.
  const std::int32_t startFrameIdx = info[1].As<Napi::Number>().Int32Value();
  const std::int32_t frameCount = info[2].As<Napi::Number>().Int32Value();
  const int sampleRate = info[3].As<Napi::Number>().Int32Value();
  // A negative index lies before the frame table.
  if (startFrameIdx < 0) throw Napi::RangeError::New(env, "startFrameIdx must not be negative");
  auto* worker = new AudioChunkDecoderWorker(env, info[0].As<Napi::String>().Utf8Value(), startFrameIdx, frameCount, sampleRate);
  worker->Queue();
  return worker->promise();
}

void AudioChunkDecoderWorker::work() {
  const std::shared_ptr<const AudioInformation> information = cachedInformation(path_, sampleRate_);
  // seekPoint is a raw pointer obtained from the table, so the local shared_ptr must stay in scope
  // until decodeFrameRange() returns; it keeps the table alive even if the cache lets go of it.
  const SeekPoint* seekPoint = information->findSeekPoint(startFrameIdx_);
  decoder_ = std::make_unique<AudioPacketDecoder>(path_, sampleRate_, 1);
  // A table built from the file as it was before a change places none of its frames now.
  if (decoder_->stamp() != information->stamp()) return ReadAttempt::noteChanged(path_);
  decoder_->decodeFrameRange(startFrameIdx_, frameCount_, information->frames(), seekPoint);
}

void AudioChunkDecoderWorker::settle() {
  if (!decoder_) return reject("Failed to decode chunk");
  Napi::Object result = chunkResult(Env(), *decoder_);
  // The result has to be built first; after that the decoder is no longer needed.
  decoder_.reset();
  resolve(result);
}
