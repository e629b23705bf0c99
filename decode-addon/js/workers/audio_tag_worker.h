#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>

#include "decode-addon/js/track_worker.h"
#include "decode-addon/tags/audio_tags.h"

// readTags(input) and writeTags(input, tags, {id3Version}): the tag record of a file by path, Buffer
// or ArrayBuffer. Failures are kept in the worker's own error and rejected on completion.
class AudioTagWorker : public TrackWorker {
 public:
  static Napi::Value readEntry(const Napi::CallbackInfo& info);
  static Napi::Value writeEntry(const Napi::CallbackInfo& info);

 private:
  AudioTagWorker(Napi::Env env, bool isWrite, std::string path, std::vector<std::uint8_t> bytes, bool isBuffer,
                 Napi::Object tagsObject, int id3Version);

  void work() override;
  void settle() override;
  void fail(const std::string& message) override { error_ = message; }

  std::string path_;
  std::vector<std::uint8_t> bytes_;
  Napi::ObjectReference tagsObject_;
  AudioTags tags_;
  int id3Version_;
  std::string error_;
  bool isWrite_;
  bool isBuffer_;
};
