#pragma once
// The `song` ("PSSI"), `vocal` ("PVDI"), `normCoef` ("PWVC") and `seekTable` ("PVB2") bodies of
// section objects. Their numbers are plain: they keep their low-order bits and never fail.
#include <napi.h>

#include <string>

#include "rekordbox-addon/anlz/document/norm_coef.h"
#include "rekordbox-addon/anlz/document/seek_table.h"
#include "rekordbox-addon/anlz/document/song_structure.h"
#include "rekordbox-addon/anlz/document/vocal_data.h"

namespace tessaro::exporter::rekordbox::js {

SongStructure songFromJs(const Napi::Object& object, const std::string& sectionLabel);
VocalData vocalFromJs(const Napi::Object& object);
NormCoef normCoefFromJs(const Napi::Object& object);
SeekTable seekTableFromJs(const Napi::Object& object, const std::string& sectionLabel);

void putSong(Napi::Env env, Napi::Object& target, const SongStructure& song);
void putVocal(Napi::Env env, Napi::Object& target, const VocalData& vocal);
void putNormCoef(Napi::Env env, Napi::Object& target, const NormCoef& norm);
void putSeekTable(Napi::Env env, Napi::Object& target, const SeekTable& table);

}  // namespace tessaro::exporter::rekordbox::js
