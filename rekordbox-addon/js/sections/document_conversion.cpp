/*
 * Converts a whole ANLZ document between its JavaScript object and the native AnlzDocument. The
 * header fields are handled here, while each section goes through sectionFromJs or sectionToJs in
 * array order, which is kept both ways. A failure in any section throws out of documentFromJs, so
 * no partial document is returned.
 */
#include "rekordbox-addon/js/sections/document_conversion.h"

#include <algorithm>
#include <string>

#include "rekordbox-addon/anlz/framing/anlz_limits.h"
#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/js/sections/section_conversion.h"

namespace tessaro::exporter::rekordbox::js {

AnlzDocument documentFromJs(const Napi::Object& object) {
  const Napi::Env env = object.Env();
  AnlzDocument document;
  // A lenHeader that is missing or no number falls back to 28. Numbers go through ToUint32, so -1
  // arrives as 4294967295 at the check below.
  document.lenHeader = object.Has("lenHeader") && object.Get("lenHeader").IsNumber()
                           ? object.Get("lenHeader").As<Napi::Number>().Uint32Value()
                           : 28;
  // Must be read before the length check, whose limit grows with these bytes: 100 extra bytes make
  // the second bound 112.
  document.headerExtra = object.Has("headerExtra") ? bufferBytes(object.Get("headerExtra")) : Bytes();
  // The writer zero-fills the header up to its stated length; a length far beyond the header
  // bytes the document carries would only allocate padding.
  const std::uint64_t maxLenHeader = std::max<std::uint64_t>(kMaxFileHeaderLength, 12 + document.headerExtra.size());
  if (document.lenHeader > maxLenHeader) {
    throw Napi::RangeError::New(env, "lenHeader must be within 0.." + std::to_string(maxLenHeader));
  }
  if (!object.Has("sections")) return document;
  const Napi::Value sections = object.Get("sections");
  // An absent or non-array `sections` gives a document with no sections, while a wrong element
  // inside an array is an error.
  if (!sections.IsArray()) return document;
  const auto list = sections.As<Napi::Array>();
  for (std::uint32_t i = 0; i < list.Length(); ++i) {
    const Napi::Value element = list.Get(i);
    if (!isObjectLike(element)) throw Napi::TypeError::New(env, "section must be an object");
    // The empty cue label makes sectionFromJs derive one, such as "sections[0].cues".
    document.sections.push_back(sectionFromJs(element.As<Napi::Object>(), indexLabel("sections", i), ""));
  }
  return document;
}

Napi::Object documentToJs(Napi::Env env, const AnlzDocument& document) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("lenHeader", Napi::Number::New(env, document.lenHeader));
  object.Set("headerExtra", bytesToBuffer(env, document.headerExtra));
  Napi::Array sections = Napi::Array::New(env, document.sections.size());
  for (std::size_t i = 0; i < document.sections.size(); ++i) sections.Set(i, sectionToJs(env, document.sections[i]));
  object.Set("sections", sections);
  return object;
}

}  // namespace tessaro::exporter::rekordbox::js
