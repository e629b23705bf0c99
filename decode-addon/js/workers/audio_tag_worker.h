#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>

#include "decode-addon/files/locked_file.h"
#include "decode-addon/js/track_worker.h"
#include "decode-addon/tags/audio_tags.h"

// readTags(input) and writeTags(input, tags, {id3Version}): the tag record of a file by path, Buffer
// or ArrayBuffer. Failures are kept in the worker's own error and rejected on completion. Path
// writes of one path wait their turn in the environment's FileWriteQueue; each waits for another
// writer's lock on the file for a few seconds from its call, then fails naming the file.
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
  LockedFile::Clock::time_point lockDeadline_;
  std::string error_;
  bool isWrite_;
  bool isBuffer_;
};
