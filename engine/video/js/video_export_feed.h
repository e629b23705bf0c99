#pragma once
// VideoExportFeed: the audio inlet of an export made by createVideoExport. It shares the export and
// pushes the application's interleaved stereo blocks into it. A block's audio reaches the sink as
// soon as the export takes the block; its frames follow once their beats are known: at once where
// the description's beat lengths cover the block, else once the next block (or the end of the audio)
// is there, since their beats lie between the two blocks' beats; and, with a fade out to the audio's
// end and no duration, once the audio reaches that far past them. A producer that waits for a
// block's frames before it pushes the next is therefore served only where the beat lengths cover
// its blocks; elsewhere it must keep that far ahead of the frames it waits for, or it waits until
// the export gives up for want of audio.
#include <memory>

#include <napi.h>

#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {

class VideoExportFeed : public Napi::ObjectWrap<VideoExportFeed> {
 public:
  // A new feed of the export, made through this thread's constructor.
  static Napi::Object make(Napi::Env env, std::shared_ptr<ExportDriver> driver);

  explicit VideoExportFeed(const Napi::CallbackInfo& info);

 private:
  static Napi::Function define(Napi::Env env);
  Napi::Value pushAudio(const Napi::CallbackInfo& info);
  Napi::Value endOfAudio(const Napi::CallbackInfo& info);

  std::shared_ptr<ExportDriver> driver_;
};

}  // namespace tessaro::audio_engine::video
