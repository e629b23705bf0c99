// The processing methods: reset, latency set-up, single blocks, parallel batches, the flags and the
// native interface through which another native module processes blocks without JavaScript.
#include <algorithm>
#include <mutex>
#include <vector>

#include "effects/foundation/logging/logger.h"
#include "effects/js/fxrack/method_arguments.h"
#include "effects/js/fxrack/native_interface.h"
#include "effects/js/fxrack/napi_fxrack.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/napi_argument_log.h"
#include "effects/lanes/multieffect/multi_effect_module.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;
using namespace tessaro::fxjs;
namespace models = tessaro::FxrackModels;

namespace {

// The buffer refers to the two channels and copies no samples, so whatever the engine writes lands
// directly in the memory behind left and right. That memory must hold kBlockFrames floats per
// channel and outlive the buffer. The local pointer array may go away, as JUCE keeps its own copy
// of the channel pointers.
juce::AudioBuffer<float> blockOf(float* left, float* right) {
  float* channels[2] = {left, right};
  return juce::AudioBuffer<float>(channels, 2, int(kBlockFrames));
}

// Left then right: a typed array, of float32 elements, of one block.
void requireBlockArgument(const Napi::CallbackInfo& info, std::size_t index) {
  requireArgumentType(info, index, ArgumentType::TypedArray);
  const Napi::TypedArray array = info[index].As<Napi::TypedArray>();
  if (array.TypedArrayType() != napi_float32_array) throwLoggedError(info, "Expected an Float32Array");
  if (array.ElementLength() != kBlockFrames) throwLoggedError(info, "Float32Array has wrong size");
}

void requireNumberProperty(const Napi::CallbackInfo& info, const Napi::Object& object, const char* name) {
  if (!object.Has(name))
    throwLoggedError(info, juce::String("Missing '") + name + "' property in audio playhead");
  if (!object.Get(name).IsNumber()) throwLoggedError(info, juce::String("'") + name + "' should be type number");
}

// Casts without a check, so callers test the array first. The pointer goes stale once the array's
// buffer is transferred, so it is fetched after the last step that can run JavaScript.
float* dataOf(const Napi::Value& value) { return value.As<Napi::Float32Array>().Data(); }

}  // namespace

NapiFxrack::Methods NapiFxrack::processingMethods() {
  return {
      InstanceMethod<&NapiFxrack::reset>("reset", kMethodAttributes),
      InstanceMethod<&NapiFxrack::resetProcessing>("resetProcessing", kMethodAttributes),
      InstanceMethod<&NapiFxrack::initializeProcessAudio>("initializeProcessAudio", kMethodAttributes),
      InstanceMethod<&NapiFxrack::processAudio>("processAudio", kMethodAttributes),
      InstanceMethod<&NapiFxrack::processAudioBatch>("processAudioBatch", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setBackgroundBypassProcessing>("setBackgroundBypassProcessing", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setOfflineRender>("setOfflineRender", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getNativeInterface>("getNativeInterface", kMethodAttributes),
  };
}

Napi::Value NapiFxrack::reset(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "reset");
  TSO_LOG(LogLevel::Info, "Reseting state");
  engine().reset();
  TSO_LOG(LogLevel::Debug, "State reset");
  return info.Env().Null();
}

Napi::Value NapiFxrack::resetProcessing(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "resetProcessing");
  requireArgumentType(info, 0, ArgumentType::Lane);
  // The conversion refuses nothing: it turns 2.9 into 2 and NaN into 0, which would reset lane 0.
  // The argument check therefore has to run first.
  engine().resetProcessing(std::size_t(models::napiValueToInt64(info[0])));
  return info.Env().Undefined();
}

Napi::Value NapiFxrack::setBackgroundBypassProcessing(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "setBackgroundBypassProcessing");
  if (info.Length() < 1 || !info[0].IsBoolean())
    tessaro::throwArgumentError(info, "Wrong arguments - expected (enabled: boolean)");
  tessaro::setBackgroundBypassProcessing(info[0].As<Napi::Boolean>().Value());
  return info.Env().Undefined();
}

Napi::Value NapiFxrack::setOfflineRender(const Napi::CallbackInfo& info) {
  requireArguments(info, {ArgumentType::Boolean});
  engine().setOfflineRender(info[0].As<Napi::Boolean>().Value());
  return info.Env().Null();
}

Napi::Value NapiFxrack::initializeProcessAudio(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "initializeProcessAudio");
  if (info.Length() < 1 || !info[0].IsNumber())
    tessaro::throwArgumentError(info, "Wrong arguments - expected (masterChannelIndex: number)");
  // The pair carries its meaning by position: first is the mixer's latency, second the master's.
  const std::pair<int, int> latencies =
      engine().initializeProcessAudio(info[0].As<Napi::Number>().Int32Value());
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("mixerLatency", latencies.first);
  result.Set("masterLatency", latencies.second);
  return result;
}

// Processes one block of one lane on the calling thread. The returned object carries just the
// gains: the engine gets the caller's two arrays as its buffer, so the audio is changed in place.
Napi::Value NapiFxrack::processAudio(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "processAudio");
  requireArgumentCount(info, 4);
  requireArgumentType(info, 0, ArgumentType::Lane);
  requireBlockArgument(info, 1);
  requireBlockArgument(info, 2);
  requireArgumentType(info, 3, ArgumentType::Object);
  const Napi::Object playheadObject = info[3].ToObject();
  AudioPlayhead playhead;
  models::fromNapiAudioPlayhead(playhead, playheadObject);
  // fromNapiAudioPlayhead reads neither of these two, so they are checked here. Batch jobs are
  // read without this demand.
  requireNumberProperty(info, playheadObject, "trackLoudness");
  requireNumberProperty(info, playheadObject, "trackUuid");
  // The playhead's getters may have transferred a block's buffer away.
  requireBlockArgument(info, 1);
  requireBlockArgument(info, 2);

  const std::size_t lane = std::size_t(models::napiValueToInt64(info[0]));
  if (core->laneHeldAsynchronously(lane))
    throw Napi::Error::New(info.Env(), "processAudio: the lane is still processing asynchronously");
  juce::AudioBuffer<float> block = blockOf(dataOf(info[1]), dataOf(info[2]));
  ProcessAudioResult result;
  {
    // The mutex covers the engine call alone. Reading the arguments and building the result stay
    // outside, so no JavaScript runs while it is held.
    const std::lock_guard processing(core->processingMutex);
    result = engine().processAudio(lane, block, playhead);
  }
  return models::toNapiProcessAudioResult(info.Env(), result);
}

// Appends one entry to kept for the job it fills, because copyInputs pairs jobs[i] with kept[i].
// The job's sample pointers stay unset until copyInputs runs. If the playhead is refused, the
// entry is already in kept, so after a throw the two lists no longer match.
void NapiFxrack::readLaneJob(const Napi::Object& object, LaneJob& job, KeptArrays& kept) {
  const Napi::Env env = object.Env();
  const Napi::Value lane = object.Get("lane");
  if (!isLaneNumber(lane)) throw Napi::TypeError::New(env, "lane job needs a numeric lane");
  job.lane = std::size_t(models::napiValueToInt64(lane));
  KeptBlock block;
  // The first letter picks the member: 'l' fills left, 'r' fills right. The persistent references
  // keep the arrays from being garbage collected while the job is pending, but they do not stop a
  // script from transferring their buffers.
  for (const char* channel : {"left", "right"}) {
    const Napi::Value array = object.Get(channel);
    if (!isBlockArray(array))
      throw Napi::TypeError::New(env, "lane job channels must be Float32Arrays of the buffer size");
    (channel[0] == 'l' ? block.left : block.right) = Napi::Persistent(array.As<Napi::Float32Array>());
  }
  kept.push_back(std::move(block));
  const Napi::Value playhead = object.Get("audioPlayhead");
  if (!isObjectLike(playhead)) throw Napi::TypeError::New(env, "lane job needs an audioPlayhead object");
  models::fromNapiAudioPlayhead(job.playhead, playhead.ToObject());
  engine().getOrCreateFxrackInstance(job.lane);
}

// Gives each job a private copy of its input, so that its pointers do not lead into JavaScript
// memory. It runs after all jobs have been read: a later job's getter may have transferred an
// earlier job's buffer, which is why the arrays are tested again.
void NapiFxrack::copyInputs(std::vector<LaneJob>& jobs, KeptArrays& kept) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    KeptBlock& block = kept[i];
    const Napi::Value left = block.left.Value();
    const Napi::Value right = block.right.Value();
    if (!isBlockArray(left) || !isBlockArray(right))
      throw Napi::TypeError::New(left.Env(), "lane job channels must be Float32Arrays of the buffer size");
    // Both channels share one vector, left first: with 4 frames, left would take elements 0 to 3
    // and right 4 to 7. The resize precedes the data() calls, and samples must not be resized
    // again while the job holds these pointers.
    block.samples.resize(2 * kBlockFrames);
    std::copy_n(dataOf(left), kBlockFrames, block.samples.begin());
    std::copy_n(dataOf(right), kBlockFrames, block.samples.begin() + std::ptrdiff_t(kBlockFrames));
    jobs[i].left = block.samples.data();
    jobs[i].right = block.samples.data() + kBlockFrames;
  }
}

namespace {

// The samples of a kept array while it is still a block; null otherwise. Never throws: it also runs
// while an instance is finalized.
float* blockDataOf(const Napi::Reference<Napi::Float32Array>& reference) noexcept {
  // The plain C calls report failure by status, whereas the C++ wrapper may throw, which in a
  // noexcept function would end the process.
  const napi_env env = reference.Env();
  napi_value value = nullptr;
  bool isTypedArray = false;
  if (env == nullptr || napi_get_reference_value(env, reference, &value) != napi_ok || value == nullptr ||
      napi_is_typedarray(env, value, &isTypedArray) != napi_ok || !isTypedArray)
    return nullptr;
  napi_typedarray_type type = napi_int8_array;
  std::size_t length = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr) != napi_ok) return nullptr;
  // The length counts elements, not bytes. A transferred buffer leaves length 0 and so gives null,
  // and copyOutputs then skips that channel.
  return type == napi_float32_array && length == kBlockFrames ? static_cast<float*>(data) : nullptr;
}

}  // namespace

void NapiFxrack::copyOutputs(const KeptArrays& kept) noexcept {
  for (const KeptBlock& block : kept) {
    // A block that copyInputs never filled has no samples and is skipped, so its arrays keep what
    // they held. The channels are written independently: if left has been transferred away, right
    // still gets its output.
    if (block.samples.size() != 2 * kBlockFrames) continue;
    if (float* left = blockDataOf(block.left)) std::copy_n(block.samples.begin(), kBlockFrames, left);
    if (float* right = blockDataOf(block.right))
      std::copy_n(block.samples.begin() + std::ptrdiff_t(kBlockFrames), kBlockFrames, right);
  }
}

// Works directly in the JavaScript arrays, without the copies that copyInputs makes, because the
// JavaScript thread stays in this call until the lanes are done. The jobs are read first, then the
// arrays are tested again and their pointers taken, then the pool runs. A refused job throws
// before a single lane is processed.
Napi::Value NapiFxrack::processAudioBatch(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "processAudioBatch");
  const Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsArray())
    throw Napi::TypeError::New(env, "processAudioBatch expects an array of jobs");
  if (core->batchWorkInFlight()) throw Napi::Error::New(env, "processAudioBatch: an async batch is still in flight");

  const Napi::Array elements = info[0].As<Napi::Array>();
  std::vector<LaneJob> jobs(elements.Length());
  std::vector<std::pair<Napi::Value, Napi::Value>> channels(jobs.size());
  // As many jobs as the array held at the call: a getter may lengthen it.
  for (std::uint32_t i = 0; i < jobs.size(); ++i) {
    const Napi::Value element = elements.Get(i);
    if (!isObjectLike(element)) throw Napi::TypeError::New(env, "processAudioBatch job must be an object");
    const Napi::Object object = element.ToObject();
    const Napi::Value lane = object.Get("lane");
    if (!isLaneNumber(lane)) throw Napi::TypeError::New(env, "processAudioBatch job needs a numeric lane");
    LaneJob& job = jobs[i];
    job.lane = std::size_t(models::napiValueToInt64(lane));
    // With lanes 4, 7, 4 the third job matches the first and the call throws. Two jobs for one
    // lane could otherwise run on two pool threads at the same time.
    for (std::uint32_t earlier = 0; earlier < i; ++earlier)
      if (jobs[earlier].lane == job.lane) throw Napi::Error::New(env, "processAudioBatch got the same lane twice");
    channels[i] = {object.Get("left"), object.Get("right")};
    if (!isBlockArray(channels[i].first) || !isBlockArray(channels[i].second))
      throw Napi::TypeError::New(env, "processAudioBatch job channels must be Float32Arrays of the buffer size");
    const Napi::Value playhead = object.Get("audioPlayhead");
    if (!isObjectLike(playhead)) throw Napi::TypeError::New(env, "processAudioBatch job needs an audioPlayhead object");
    models::fromNapiAudioPlayhead(job.playhead, playhead.ToObject());
    engine().getOrCreateFxrackInstance(job.lane);
  }
  // Only now, with no JavaScript left to run before the lanes are processed: any getter above may
  // have transferred an earlier job's buffer away.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!isBlockArray(channels[i].first) || !isBlockArray(channels[i].second))
      throw Napi::TypeError::New(env, "processAudioBatch job channels must be Float32Arrays of the buffer size");
    jobs[i].left = dataOf(channels[i].first);
    jobs[i].right = dataOf(channels[i].second);
  }
  // A getter may have posted a batch, which the lane pool runs meanwhile.
  if (core->batchWorkInFlight()) throw Napi::Error::New(env, "processAudioBatch: an async batch is still in flight");
  // The job slot's lane would otherwise be processed on two threads at once.
  if (core->namesJobSlotLane(jobs))
    throw Napi::Error::New(env, "processAudioBatch: a lane of the batch is still processing asynchronously");

  // Each index touches its own job and, as the lanes are distinct, its own lane. The lambda refers
  // to the local jobs and the results are read right after, so run must return only when every job
  // has finished.
  core->getLanePool().run(jobs.size(), [this, &jobs](std::size_t index) {
    LaneJob& job = jobs[index];
    try {
      juce::AudioBuffer<float> block = blockOf(job.left, job.right);
      job.result = engine().processAudio(job.lane, block, job.playhead);
    } catch (const std::exception& failure) {
      tessaro::writeRealtimeLine(LogLevel::Error, "NapiFxrack::processAudioBatch", "processAudioBatch lane failed: %s",
                                 failure.what());
      // The failed lane reports a default result and the script gets no exception for it. Its
      // samples stay as the engine left them.
      job.result = {};
    }
  });

  // The JavaScript objects are built here because Node-API values may be used on their own thread
  // only. Entry i belongs to input job i, whatever order the lanes finished in.
  Napi::Array results = Napi::Array::New(env, jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i)
    results.Set(std::uint32_t(i), models::toNapiProcessAudioResult(env, jobs[i].result));
  return results;
}

Napi::Value NapiFxrack::getNativeInterface(const Napi::CallbackInfo& info) {
  // The interface is handed out once, and later calls return the same pointer. It travels as a
  // BigInt because a JavaScript number is exact only up to 2^53, too few bits for a full 64-bit
  // address.
  if (nativeInterface == nullptr) nativeInterface = tessaro::fxjs::handOutNativeInterface(core);
  return Napi::BigInt::New(info.Env(), std::uint64_t(reinterpret_cast<std::uintptr_t>(nativeInterface)));
}
