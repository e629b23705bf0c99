#pragma once
#include <napi.h>

#include <string>

#include "rekordbox-addon/anlz/document/anlz_section.h"

namespace tessaro::exporter::rekordbox::js {

// A section object to its native record; `type` selects the body. Errors name their field under
// `sectionLabel`, and cue entries under `cueLabel` (empty: the section label followed by ".cues").
AnlzSection sectionFromJs(const Napi::Object& object, const std::string& sectionLabel, std::string cueLabel);

// A new section object: `fourcc`, `lenHeader`, `type`, then every key of its body.
Napi::Object sectionToJs(Napi::Env env, const AnlzSection& section);

}  // namespace tessaro::exporter::rekordbox::js
