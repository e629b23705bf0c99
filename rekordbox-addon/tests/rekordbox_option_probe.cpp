// Test add-on: exposes the generation's option readers, so that their checks and results can be
// tested from JavaScript before the generate functions call them.
#include "addon-common/addon_registration.h"
#include "rekordbox-addon/js/inputs/beat_grid_input.h"
#include "rekordbox-addon/js/inputs/cue_input.h"
#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/js/sections/section_conversion.h"
#include "rekordbox-addon/usb/cue_sections.h"

namespace {

namespace js = tessaro::exporter::rekordbox::js;

Napi::Object optionsOf(const Napi::CallbackInfo& info) {
  return js::isObjectLike(info[0]) ? info[0].As<Napi::Object>() : Napi::Object::New(info.Env());
}

// {beats: [{beatNumber, tempo, time, micros}], grid: grid report}
Napi::Value readBeatGridOption(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  js::GridReport report;
  const std::vector<js::BeatGridEntry> beats = js::readBeatGridOption(optionsOf(info), report);
  Napi::Array list = Napi::Array::New(env, beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) {
    Napi::Object beat = Napi::Object::New(env);
    beat.Set("beatNumber", beats[i].beatNumber);
    beat.Set("tempo", beats[i].tempo);
    beat.Set("time", beats[i].time);
    beat.Set("micros", beats[i].micros);
    list.Set(i, beat);
  }
  Napi::Object result = Napi::Object::New(env);
  result.Set("beats", list);
  result.Set("grid", js::gridReportToJs(env, report));
  return result;
}

// The six cue sections of the `cues` option, as section objects.
Napi::Value cueSectionsOf(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const auto sections = tessaro::exporter::rekordbox::buildCueSections(js::readCuesOption(optionsOf(info)));
  Napi::Array list = Napi::Array::New(env, sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) list.Set(i, js::sectionToJs(env, sections[i]));
  return list;
}

// (opts, name, cueType, extended) -> the raw cue-list section as a section object.
Napi::Value rawCueSectionOf(const Napi::CallbackInfo& info) {
  const std::string name = info[1].As<Napi::String>().Utf8Value();
  const std::uint32_t cueType = info[2].As<Napi::Number>().Uint32Value();
  const bool extended = info[3].ToBoolean();
  const auto section = extended ? js::readRawCueExtOption(optionsOf(info), name.c_str(), cueType)
                                : js::readRawCueOption(optionsOf(info), name.c_str(), cueType);
  return js::sectionToJs(info.Env(), section);
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("readBeatGridOption", Napi::Function::New(env, readBeatGridOption));
  exports.Set("cueSectionsOf", Napi::Function::New(env, cueSectionsOf));
  exports.Set("rawCueSectionOf", Napi::Function::New(env, rawCueSectionOf));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
