/*
 * Turns a track's relative path into the path text used on a USB device, and that text into the
 * names of its analysis files. ppthForUsb and usbAnlzPath share ppthFromRelPath, so they accept
 * and refuse the same paths and the folder always follows from the stored text.
 */
#include "rekordbox-addon/js/functions/usb_path_functions.h"

#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/usb/usb_path.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

// The USB path text of a relative track path, with the argument errors of `ppthForUsb`.
std::u16string ppthFromRelPath(const Napi::Value& relPath) {
  const Napi::Env env = relPath.Env();
  if (!relPath.IsString() || relPath.As<Napi::String>().Utf16Value().empty()) {
    throw Napi::TypeError::New(env, "ppthForUsb: relPath must be a non-empty string");
  }
  // The checks and the result use the composed text, while errors quote the path as the caller
  // passed it.
  const std::u16string composed = normalizeNfc(relPath);
  const std::u16string asPassed = relPath.As<Napi::String>().Utf16Value();
  switch (usbPathRefusal(composed)) {
    case UsbPathRefusal::DotComponent:
      throw utf16Error(env, u"ppthForUsb: '.' or '..' component in " + asPassed);
    case UsbPathRefusal::AbsoluteEscape:
      throw utf16Error(env, u"ppthForUsb: drive or network prefix in " + asPassed);
    case UsbPathRefusal::None:
      break;
  }
  // Reached only when usbPathRefusal gave None; the dereference relies on that.
  return *normaliseUsbPath(composed);
}

}  // namespace

std::u16string normalizeNfc(const Napi::Value& value) {
  const Napi::Env env = value.Env();
  const auto stringClass = env.Global().Get("String").As<Napi::Object>();
  const auto prototype = stringClass.Get("prototype").As<Napi::Object>();
  const auto normalize = prototype.Get("normalize").As<Napi::Function>();
  // The value is passed as `this`, so "e" followed by U+0301 comes back as the single character
  // U+00E9.
  return normalize.Call(value, {Napi::String::New(env, "NFC")}).As<Napi::String>().Utf16Value();
}

Napi::Value ppthForUsb(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), ppthFromRelPath(info[0]));
}

Napi::Value usbAnlzPath(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const std::string dir = usbAnlzFolder(ppthFromRelPath(info[0]));
  Napi::Object location = Napi::Object::New(env);
  location.Set("dir", Napi::String::New(env, dir));
  location.Set("dat", Napi::String::New(env, dir + "/ANLZ0000.DAT"));
  location.Set("ext", Napi::String::New(env, dir + "/ANLZ0000.EXT"));
  location.Set("ex2", Napi::String::New(env, dir + "/ANLZ0000.2EX"));
  return location;
}

Napi::Value ppthForShareTree(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  // A value that is no string becomes empty text and fails the check below with the same error as
  // a bad name.
  const std::u16string name = info[0].IsString() ? info[0].As<Napi::String>().Utf16Value() : std::u16string();
  // "." and ".." would step out of the share tree's folder: they are no bare file names either.
  const bool bare = !name.empty() && name.find_first_of(u"/\\") == std::u16string::npos && name != u"." &&
                    name != u"..";
  if (!bare) throw Napi::TypeError::New(env, "ppthForShareTree: fileName must be a bare file name");
  // "track.mp3" becomes "?/track.mp3".
  return Napi::String::New(env, u"?/" + normalizeNfc(info[0]));
}

}  // namespace tessaro::exporter::rekordbox::js
