#pragma once
#include <napi.h>

#include "rekordbox-addon/anlz/document/anlz_document.h"

namespace tessaro::exporter::rekordbox::js {

// {lenHeader, headerExtra, sections}, each section converted with the label "sections[<i>]".
// A header length that asks for more padding than the file header may hold is a RangeError.
AnlzDocument documentFromJs(const Napi::Object& object);
Napi::Object documentToJs(Napi::Env env, const AnlzDocument& document);

}  // namespace tessaro::exporter::rekordbox::js
