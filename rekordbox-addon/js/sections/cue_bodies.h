#pragma once
// The `cue` ("PCOB") and `cueExt` ("PCO2") bodies of section objects. Every number is strict:
// a wrong type, a fraction or a value out of range is refused with the field's path.
#include <napi.h>

#include <string>

#include "rekordbox-addon/anlz/document/cue_list.h"
#include "rekordbox-addon/anlz/document/cue_list_ext.h"

namespace tessaro::exporter::rekordbox::js {

CueList cueListFromJs(const Napi::Object& object, const std::string& sectionLabel, const std::string& cueLabel);
CueListExt cueListExtFromJs(const Napi::Object& object, const std::string& sectionLabel, const std::string& cueLabel);

void putCueList(Napi::Env env, Napi::Object& target, const CueList& list);
void putCueListExt(Napi::Env env, Napi::Object& target, const CueListExt& list);

}  // namespace tessaro::exporter::rekordbox::js
