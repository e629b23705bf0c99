#pragma once
// The generation entry points of `rekordbox`: the DAT, EXT and 2EX documents of a track from its
// audio (or PCM the application supplies) and the grid, cues and other data it holds.
#include <napi.h>

#include <string>
#include <vector>

#include "rekordbox-addon/anlz/document/anlz_document.h"
#include "rekordbox-addon/audio/waveforms/waveform_set.h"
#include "rekordbox-addon/js/inputs/grid_report.h"

namespace tessaro::exporter::rekordbox::js {

Napi::Value generateAnlzDocs(const Napi::CallbackInfo& info);
Napi::Value generateAnlzBuffers(const Napi::CallbackInfo& info);
Napi::Value generateAnlzFiles(const Napi::CallbackInfo& info);

// The three documents of the track at `audioPath` by the options, with the grid report and the
// analysis warnings.
struct AnlzSet {
  AnlzDocument dat;
  AnlzDocument ext;
  AnlzDocument ex2;
  GridReport grid;
  std::vector<ReportItem> warnings;
};
AnlzSet generateAnlzSet(Napi::Env env, const std::string& audioPath, const Napi::Object& options);

// The `pcm` option {data, sampleRate} analysed; its failures carry the prefix "pcm: ".
WaveformSet readPcmOption(const Napi::Value& value);

}  // namespace tessaro::exporter::rekordbox::js
