#pragma once
// The waveform entry points of `rekordbox`: the section bodies of a track from its file or from PCM
// the application decoded.
#include <napi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rekordbox-addon/audio/decoding/pcm_audio.h"
#include "rekordbox-addon/audio/waveforms/waveform_set.h"
#include "rekordbox-addon/js/readers/report_item.h"

namespace tessaro::exporter::rekordbox::js {

// rekordbox.waveformsFromAudio(audioPath) -> waveform object.
Napi::Value waveformsFromAudio(const Napi::CallbackInfo& info);
// rekordbox.waveformsFromPcm(pcm, sampleRate, audioPath) -> waveform object.
Napi::Value waveformsFromPcm(const Napi::CallbackInfo& info);

// A whole number of hertz from 4000 to 768000, else RangeError "<name> must be a whole number from
// 4000 to 768000 Hz" (also for a value that is not a number).
std::int32_t checkSampleRate(const Napi::Value& value, const std::string& name);

// Interleaved 16-bit little-endian stereo frames of a Buffer (trailing bytes of a partial frame
// ignored) at the rate.
PcmAudio pcmFromBuffer(const Napi::Value& buffer, std::int32_t rate);

// The analysis warnings as the report items that warningsToJs takes.
std::vector<ReportItem> reportItemsOf(const std::vector<AnalysisWarning>& warnings);

// {pwav, pwv2, pwv3, pwv4, pwv5, pwv6, pwv7, norm, warnings}
Napi::Object waveformSetToJs(Napi::Env env, const WaveformSet& set);

}  // namespace tessaro::exporter::rekordbox::js
