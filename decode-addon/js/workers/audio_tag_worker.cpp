/*
 * Reads or writes the tags of a file or of bytes in memory. The two entry functions turn the JS
 * arguments into a path or a byte copy, and the flags isWrite_ and isBuffer_ pick one of four
 * routes in work(). Buffer jobs and reads are queued directly, while writes to a path go through
 * the environment's FileWriteQueue and must report back to it from settle(). Failures travel as
 * text in error_, which settle() checks before it builds a result.
 */
#include "decode-addon/js/workers/audio_tag_worker.h"

#include "decode-addon/js/file_write_queue.h"
#include "decode-addon/js/js_input.h"
#include "decode-addon/js/tag_js.h"
#include "decode-addon/tags/tag_reader.h"
#include "decode-addon/tags/tag_writer.h"

namespace {

bool isTagInput(const Napi::Value& value) { return value.IsString() || value.IsBuffer() || value.IsArrayBuffer(); }

struct TagInput {
  std::string path;
  std::vector<std::uint8_t> bytes;
  // Tells an empty buffer from a path, which empty bytes alone could not do.
  bool isBuffer = false;
};

// Expects a value that isTagInput() has accepted: whatever is neither a string nor an ArrayBuffer
// is read as a Buffer.
TagInput tagInputOf(const Napi::Value& value) {
  TagInput input;
  if (value.IsString()) {
    input.path = value.As<Napi::String>().Utf8Value();
  } else if (value.IsArrayBuffer()) {
    input.bytes = copyArrayBuffer(value.As<Napi::ArrayBuffer>());
    input.isBuffer = true;
  } else {
    input.bytes = copyBufferView(value);
    input.isBuffer = true;
  }
  return input;
}

// The ID3v2 version of the options argument: 4 unless it asks for "2.3".
int parseTagWriteOptions(const Napi::CallbackInfo& info) {
  if (info.Length() < 3 || info[2].IsUndefined() || info[2].IsNull()) return 4;
  if (!info[2].IsObject() && !info[2].IsFunction()) {
    throw Napi::TypeError::New(info.Env(), "Expected options (object) as third argument");
  }
  Napi::Object options = info[2].As<Napi::Object>();
  if (!options.Has("id3Version")) return 4;
  Napi::Value value = options.Get("id3Version");
  if (value.IsUndefined()) return 4;
  // Compared as text, so the number 2.3 works like the string '2.3' and gives 3. A null is not
  // taken as absent here: it becomes "null" and throws.
  const std::string text = value.ToString().Utf8Value();
  if (text == "2.3") return 3;
  if (text == "2.4") return 4;
  throw Napi::TypeError::New(info.Env(), "Expected id3Version '2.3' or '2.4', got '" + text + "'");
}

}  // namespace

// Runs on the JS thread, the only one that may read the tags object, so a write converts it here
// and work() sees plain data. The lock deadline also starts now, so time spent waiting in the
// queue counts against it.
AudioTagWorker::AudioTagWorker(Napi::Env env, bool isWrite, std::string path, std::vector<std::uint8_t> bytes,
                               bool isBuffer, Napi::Object tagsObject, int id3Version)
    : TrackWorker(env, "Unknown error occurred while processing audio tags"),
      path_(std::move(path)),
      bytes_(std::move(bytes)),
      tagsObject_(Napi::Persistent(tagsObject)),
      id3Version_(id3Version),
      lockDeadline_(LockedFile::Clock::now() + LockedFile::kPatience),
      isWrite_(isWrite),
      isBuffer_(isBuffer) {
  if (isWrite_) tags_ = tagsFromJs(env, tagsObject);
}

Napi::Value AudioTagWorker::readEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !isTagInput(info[0])) throw Napi::TypeError::New(env, "Expected file path (string) or buffer");
  TagInput input = tagInputOf(info[0]);
  // The empty object and the 4 only fill the parameters; a read uses neither.
  auto* worker = new AudioTagWorker(env, false, std::move(input.path), std::move(input.bytes), input.isBuffer,
                                    Napi::Object::New(env), 4);
  worker->Queue();
  return worker->promise();
}

Napi::Value AudioTagWorker::writeEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 2 || !isTagInput(info[0]) || !(info[1].IsObject() || info[1].IsFunction())) {
    throw Napi::TypeError::New(env, "Expected file path (string) or buffer and tags (object)");
  }
  const int id3Version = parseTagWriteOptions(info);
  TagInput input = tagInputOf(info[0]);
  std::unique_ptr<AudioTagWorker> worker(new AudioTagWorker(env, true, std::move(input.path), std::move(input.bytes),
                                                            input.isBuffer, info[1].As<Napi::Object>(), id3Version));
  const Napi::Promise promise = worker->promise();
  if (worker->isBuffer_) {
    worker->Queue();
  } else {
    // The queue gets a plain pointer while the unique_ptr still owns the worker, so a throw from
    // submit() frees it. Ownership is released only afterwards.
    FileWriteQueue::of(env).submit(worker->path_, worker.get());
  }
  worker.release();
  return promise;
}

void AudioTagWorker::work() {
  if (isWrite_ && isBuffer_) {
    // The rewritten file replaces the input bytes, and settle() returns it from there.
    bytes_ = writeTagsToBuffer(bytes_.data(), bytes_.size(), tags_, error_, id3Version_);
  } else if (isWrite_) {
    writeTagsToPath(path_, tags_, error_, id3Version_, lockDeadline_);
  } else if (isBuffer_) {
    tags_ = readTagsFromBuffer(bytes_.data(), bytes_.size(), error_);
  } else {
    tags_ = readTagsFromPath(path_, error_);
  }
}

void AudioTagWorker::settle() {
  // Comes before the error check so that a failed write also reports its path as finished;
  // otherwise writes waiting for the same path could be held up.
  if (isWrite_ && !isBuffer_) FileWriteQueue::of(Env()).finished(path_);
  if (!error_.empty()) return reject(error_);
  Napi::Env env = Env();
  if (!isWrite_) return resolve(tagsToJs(env, tags_));
  Napi::Object result = Napi::Object::New(env);
  // With no bytes to return, the result has "success" but no "buffer".
  if (isBuffer_ && !bytes_.empty()) result.Set("buffer", Napi::Buffer<std::uint8_t>::Copy(env, bytes_.data(), bytes_.size()));
  result.Set("success", Napi::Boolean::New(env, true));
  resolve(result);
}
