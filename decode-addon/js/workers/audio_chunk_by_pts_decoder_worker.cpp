/*
 * Decodes the part of a file between two presentation timestamps off the JavaScript thread. entry
 * checks the arguments and queues the worker, work fills decoder_, and settle turns it into the
 * result object. When the source already has the requested rate the decoder takes the timestamps
 * directly; else they are mapped to frame indexes through the cached frame table.
 */
#include "decode-addon/js/workers/audio_chunk_by_pts_decoder_worker.h"

#include <algorithm>

#include "decode-addon/files/read_attempt.h"
#include "decode-addon/js/js_chunk_result.h"
#include "decode-addon/probing/information_cache.h"

AudioChunkByPtsDecoderWorker::AudioChunkByPtsDecoderWorker(Napi::Env env, std::string path, std::int64_t startPts,
                                                           std::int64_t lastPts, int sampleRate)
    : TrackWorker(env, "Unknown error in chunk decode"),
      path_(std::move(path)),
      startPts_(startPts),
      lastPts_(lastPts),
      sampleRate_(sampleRate) {}

Napi::Value AudioChunkByPtsDecoderWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 4) throw Napi::TypeError::New(env, "Expected (filePath, startPts, lastPts, sampleRate)");
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "Expected string filePath");
  // A value that is not a number makes the conversion throw, before any worker exists.
  const std::int64_t startPts = info[1].As<Napi::Number>().Int64Value();
  const std::int64_t lastPts = info[2].As<Napi::Number>().Int64Value();
  const int sampleRate = info[3].As<Napi::Number>().Int32Value();
  auto* worker = new AudioChunkByPtsDecoderWorker(env, info[0].As<Napi::String>().Utf8Value(), startPts, lastPts, sampleRate);
  worker->Queue();
  return worker->promise();
}

void AudioChunkByPtsDecoderWorker::work() {
  // Made anew on each run, because work may be repeated and must not go on with a half-used
  // decoder.
  decoder_ = std::make_unique<AudioPacketDecoder>(path_, sampleRate_, 1);
  if (decoder_->sourceRateEquals(sampleRate_)) {
    decoder_->decodePtsRange(startPts_, lastPts_);
    return;
  }
  const std::shared_ptr<const AudioInformation> information = cachedInformation(path_, sampleRate_);
  // A table built from the file as it was before a change places none of its frames now.
  if (decoder_->stamp() != information->stamp()) return ReadAttempt::noteChanged(path_);
  const std::vector<FrameEntry>& frames = information->frames();
  std::int32_t first = -1;
  std::int32_t last = -1;
  // With frames 0 to 3 at pts 0, 1000, 2000 and 3000, a range of 900 to 2500 gives first 1 and
  // last 2, so two frames are decoded.
  for (const FrameEntry& frame : frames) {
    if (first < 0 && frame.pts >= startPts_) first = frame.index;
    if (frame.pts <= lastPts_) last = frame.index;
  }
  const std::int32_t start = std::max(first, 0);
  // Keeps the count at one or more: a range of 1500 to 1600 in that table gives first 2 and last
  // 1, and last is raised to 2.
  last = std::max(last, start);
  decoder_->decodeFrameRange(start, last - start + 1, frames, information->findSeekPoint(start));
}

void AudioChunkByPtsDecoderWorker::settle() {
  if (!decoder_) return reject("Failed to decode chunk");
  Napi::Object result = chunkResult(Env(), *decoder_);
  // The result holds copies, so the native samples are freed before the promise resolves.
  decoder_.reset();
  resolve(result);
}
