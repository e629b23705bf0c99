#pragma once
// The parsed video export description: a plain value, made once per export and read by the
// export driver, the MP4 writer, the JavaScript export objects and the layers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/video/model/encoder_settings.h"
#include "engine/video/model/frame_tap.h"
#include "engine/video/model/overlay_elements.h"
#include "engine/video/model/settings_record.h"
#include "engine/video/model/timeline_entry.h"
#include "engine/video/model/track_entry.h"
#include "engine/video/model/video_assets.h"

namespace tessaro::audio_engine::video {

struct ExportSpec {
  EncoderSettings encoder;
  std::vector<SettingsRecord> settings;
  std::vector<TimelineEntry> timeline;
  std::vector<TrackEntry> tracks;
  double fadeInSeconds = 0;
  double fadeOutSeconds = 0;
  std::string globalText;
  bool watermark = false;
  double durationSeconds = 0;
  VideoAssets assets;
  std::optional<OverlayElements> elements;
  std::vector<double> beatSeconds;  // entry i: length of mix beat i in seconds
  std::uint32_t seed = 20261004;
  bool canvasMode = false;
  bool vfr = false;
  std::optional<FrameTap> tap;
  bool portrait = false;
  double pixelRatio = 1.0;
  bool butterchurnNative = false;
  std::string specJson;  // the document exactly as received

  // Beats per minute at a mix beat: 60 over the length of the whole beat it lies in; 0 outside
  // the list or where that length is not above 0.
  double tempoAtBeat(double beat) const;
};

}  // namespace tessaro::audio_engine::video
