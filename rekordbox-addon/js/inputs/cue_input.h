#pragma once
// Cue options of the generation: the checked `cues` list, or the raw cue-list options.
#include <napi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rekordbox-addon/anlz/document/anlz_section.h"
#include "rekordbox-addon/usb/cue_point.h"

namespace tessaro::exporter::rekordbox::js {

// The `cues` option in array order (empty when absent); every entry is checked, and the first
// failure is a TypeError "cues[<i>]: <text>" (or the RangeError for more than 65535 entries).
std::vector<CuePoint> readCuesOption(const Napi::Object& options);

// The raw `hotCues`/`memoryCues` ("PCOB") and `hotCues2`/`memoryCues2` ("PCO2") options: the
// caller's entries as given, converted with the option's name as label; the empty list when the
// option is not an array.
AnlzSection readRawCueOption(const Napi::Object& options, const char* name, std::uint32_t cueType);
AnlzSection readRawCueExtOption(const Napi::Object& options, const char* name, std::uint32_t cueType);

// Empty reserved bytes become 16 ("PCOB") or 40 ("PCO2") zero bytes; "PCO2" entries get colour.
void fillCueTails(AnlzSection& section);

}  // namespace tessaro::exporter::rekordbox::js
