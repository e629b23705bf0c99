/*
 * Publishes the native handlers to JavaScript as one object named `rekordbox`. initModule creates
 * the object, adds the waveform functions, the ANLZ functions and the MP3 timeline function, and
 * then sets it on the exports. The handlers are plain function pointers, so the bindings carry no
 * state from one call to the next; reading arguments and building results is left to each handler.
 */
#include "rekordbox-addon/js/rekordbox_object.h"

#include "rekordbox-addon/js/functions/anlz_functions.h"
#include "rekordbox-addon/js/functions/generate_functions.h"
#include "rekordbox-addon/js/functions/mp3_timeline_function.h"
#include "rekordbox-addon/js/functions/usb_path_functions.h"
#include "rekordbox-addon/js/functions/waveform_functions.h"
#include "rekordbox-addon/js/inputs/beat_grid_input.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

using Handler = Napi::Value (*)(const Napi::CallbackInfo&);

// Each function is created without a name and holds its handler in a record that a finalizer
// frees; aliases are separate functions over the same handler.
void setFunction(Napi::Env env, Napi::Object& target, const char* name, Handler handler) {
  target.Set(name, Napi::Function::New(env, handler));
}

// A Napi::Object is a handle, so functions added here land on the same object that initModule
// exports. Five names lead to two handlers: readAnlz also serves openAnlz and parseAnlz, and
// writeAnlz also serves serializeAnlz.
void registerAnlzFunctions(Napi::Env env, Napi::Object& target) {
  setFunction(env, target, "readAnlz", readAnlz);
  setFunction(env, target, "writeAnlz", writeAnlz);
  setFunction(env, target, "openAnlz", readAnlz);
  setFunction(env, target, "parseAnlz", readAnlz);
  setFunction(env, target, "serializeAnlz", writeAnlz);
  setFunction(env, target, "saveAnlz", saveAnlz);
  setFunction(env, target, "setSection", setSection);
  setFunction(env, target, "generateAnlzDocs", generateAnlzDocs);
  setFunction(env, target, "generateAnlzBuffers", generateAnlzBuffers);
  setFunction(env, target, "generateAnlzFiles", generateAnlzFiles);
  setFunction(env, target, "validateBeatGrid", validateBeatGrid);
  setFunction(env, target, "validateAnlz", validateAnlz);
  setFunction(env, target, "usbAnlzPath", usbAnlzPath);
  setFunction(env, target, "ppthForUsb", ppthForUsb);
  setFunction(env, target, "ppthForShareTree", ppthForShareTree);
}

}  // namespace

Napi::Object initModule(Napi::Env env, Napi::Object exports) {
  Napi::Object rekordbox = Napi::Object::New(env);
  setFunction(env, rekordbox, "waveformsFromAudio", waveformsFromAudio);
  setFunction(env, rekordbox, "waveformsFromPcm", waveformsFromPcm);
  registerAnlzFunctions(env, rekordbox);
  setFunction(env, rekordbox, "mp3Timeline", mp3Timeline);
  // Set last, so an exception while the functions are being added leaves `exports` without a
  // half-filled object.
  exports.Set("rekordbox", rekordbox);
  return exports;
}

}  // namespace tessaro::exporter::rekordbox::js
