/*
 * Converts between ANLZ bytes and JavaScript document objects, saves documents to disk, edits
 * sections of a document and reports validation issues. Reading goes from bytes through
 * parseDocument to documentToJs; writing goes the other way, through documentFromJs and
 * serializeDocument. Conversion runs under withPrefix and file access under fileStep, so the two
 * kinds of failure reach JavaScript with different texts. Nothing is kept between calls.
 */
#include "rekordbox-addon/js/functions/anlz_functions.h"

#include <string>

#include "rekordbox-addon/anlz/framing/anlz_reader.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/anlz/validation/anlz_validator.h"
#include "rekordbox-addon/files/file_access_error.h"
#include "rekordbox-addon/files/file_set_writer.h"
#include "rekordbox-addon/files/read_whole_file.h"
#include "rekordbox-addon/js/readers/prefix_rule.h"
#include "rekordbox-addon/js/readers/property_readers.h"
#include "rekordbox-addon/js/sections/document_conversion.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

constexpr const char* kReadPrefix = "readAnlz: ";
constexpr const char* kWritePrefix = "writeAnlz: ";
constexpr const char* kSavePrefix = "saveAnlz: ";

// File failures name their file and reach JavaScript as they are, without a function prefix.
template <typename Action>
auto fileStep(Napi::Env env, Action&& action) -> decltype(action()) {
  // Only FileAccessError is translated; other exceptions pass through as they are. The action may
  // return bytes, as in readAnlz, or nothing, as in saveAnlz.
  try {
    return action();
  } catch (const FileAccessError& failure) {
    throw Napi::Error::New(env, failure.what());
  }
}

// Keeps the report's order: issue i becomes element i. `section` and `offset` are set only when
// the issue holds them, so a script sees a missing property, not null.
Napi::Array issuesToJs(Napi::Env env, const std::vector<AnlzIssue>& issues) {
  Napi::Array list = Napi::Array::New(env, issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const AnlzIssue& issue = issues[i];
    Napi::Object object = Napi::Object::New(env);
    object.Set("code", Napi::String::New(env, issue.code));
    object.Set("message", latin1String(env, issue.message));
    object.Set("file", Napi::String::New(env, issue.file));
    if (issue.section) object.Set("section", latin1String(env, *issue.section));
    if (issue.offset) object.Set("offset", Napi::Number::New(env, static_cast<double>(*issue.offset)));
    list.Set(i, object);
  }
  return list;
}

}  // namespace

// A string is taken as a path, never as file content. The file is read outside withPrefix, so a
// file failure keeps its bare text while a parse failure is reported under "readAnlz: ".
Napi::Value readAnlz(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  Bytes bytes;
  if (info[0].IsString()) {
    const std::string path = info[0].As<Napi::String>().Utf8Value();
    bytes = fileStep(env, [&] { return readWholeFile(path); });
  } else if (info[0].IsBuffer()) {
    bytes = bufferBytes(info[0]);
  } else {
    throw Napi::TypeError::New(env, "expected (path: string | buffer: Buffer)");
  }
  return withPrefix(env, kReadPrefix, [&] { return documentToJs(env, parseDocument(bytes)); });
}

Napi::Value writeAnlz(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  // A missing argument reads as undefined, so this check also covers a call without arguments.
  if (!isObjectLike(info[0])) throw Napi::TypeError::New(env, "expected (doc: object)");
  return withPrefix(env, kWritePrefix, [&]() -> Napi::Value {
    const Bytes bytes = serializeDocument(documentFromJs(info[0].As<Napi::Object>()));
    return bytesToBuffer(env, bytes);
  });
}

Napi::Value saveAnlz(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() < 2 || !info[0].IsString() || !isObjectLike(info[1])) {
    throw Napi::TypeError::New(env, "expected (path: string, doc: object)");
  }
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  // Nothing touches the file system before the document has converted and serialised.
  const Bytes bytes =
      withPrefix(env, kSavePrefix, [&] { return serializeDocument(documentFromJs(info[1].As<Napi::Object>())); });
  // The target is replaced at commit, not at write. If write throws, commit is skipped and the
  // failure reaches the script as an Error naming the file.
  fileStep(env, [&] {
    FileSetWriter writer;
    writer.write(path, bytes);
    writer.commit();
  });
  return env.Undefined();
}

// Puts raw bytes into the first section with the given fourcc, or appends a new section when none
// matches. The document is changed in place, and the section object itself is returned, so later
// edits to it show in the document.
Napi::Value setSection(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() < 3 || !isObjectLike(info[0]) || !info[1].IsString() || !info[2].IsBuffer()) {
    throw Napi::TypeError::New(env, "expected (doc, fourcc: string, data: Buffer, [headerRaw: Buffer])");
  }
  auto document = info[0].As<Napi::Object>();
  const std::string fourcc = info[1].As<Napi::String>().Utf8Value();
  const Napi::Value data = info[2];
  const bool withHeader = info.Length() >= 4 && info[3].IsBuffer();
  // lenHeader is the size of headerRaw plus 12: a headerRaw of 8 bytes gives 20, and none gives
  // 12.
  const std::uint32_t headerLength =
      withHeader ? static_cast<std::uint32_t>(bufferView(info[3]).size() + 12) : std::uint32_t{12};

  // Stays in use when the document has no `sections` array. The loop then makes no turns and the
  // append below attaches this array to the document.
  Napi::Array sections = Napi::Array::New(env);
  if (document.Has("sections")) {
    const Napi::Value existing = document.Get("sections");
    if (existing.IsArray()) sections = existing.As<Napi::Array>();
  }
  for (std::uint32_t i = 0; i < sections.Length(); ++i) {
    const Napi::Value element = sections.Get(i);
    if (!isObjectLike(element)) continue;
    auto section = element.As<Napi::Object>();
    // The value is converted to text before it is compared, so a section without a fourcc compares
    // as "undefined". Case matters.
    if (section.Get("fourcc").ToString().Utf8Value() != fourcc) continue;
    section.Set("type", Napi::String::New(env, "generic"));
    section.Set("data", data);
    if (withHeader) {
      section.Set("headerRaw", info[3]);
      section.Set("lenHeader", Napi::Number::New(env, headerLength));
    } else if (!section.Get("headerRaw").IsBuffer()) {
      section.Set("headerRaw", bytesToBuffer(env, {}));
      section.Set("lenHeader", Napi::Number::New(env, 12));
    }
    // Ends at the first match; later sections with the same fourcc are left alone.
    return section;
  }
  Napi::Object section = Napi::Object::New(env);
  section.Set("fourcc", info[1]);
  section.Set("lenHeader", Napi::Number::New(env, headerLength));
  section.Set("type", Napi::String::New(env, "generic"));
  section.Set("headerRaw", withHeader ? info[3] : Napi::Value(bytesToBuffer(env, {})));
  section.Set("data", data);
  // The index equals the current length, so this appends. Storing the array afterwards matters
  // when it is the new one; an existing array is simply set again.
  sections.Set(sections.Length(), section);
  document.Set("sections", sections);
  return section;
}

Napi::Value validateAnlz(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  ValidationReport report;
  if (!info[0].IsUndefined()) {
    const Napi::Object files = info[0].ToObject();
    struct Key {
      const char* name;
      int fileKind;
    };
    // Any subset of the three files may be given, since a null or missing one is skipped. They add
    // to one report in the order dat, ext, ex2.
    for (const Key& key : {Key{"dat", kDatFile}, Key{"ext", kExtFile}, Key{"ex2", kTwoExFile}}) {
      Napi::Value value = files.Get(key.name);
      // The third file may also come as `twoEx`, which is read only when `ex2` is null or missing.
      // A value of the wrong type is reported as `ex2` in both cases.
      if (key.fileKind == kTwoExFile && (value.IsNull() || value.IsUndefined())) value = files.Get("twoEx");
      if (value.IsNull() || value.IsUndefined()) continue;
      if (!value.IsBuffer()) {
        throw Napi::TypeError::New(env, std::string("validateAnlz: ") + key.name + " must be a Buffer");
      }
      validateAnlzBuffer(bufferView(value), key.fileKind, report);
    }
  }
  Napi::Object result = Napi::Object::New(env);
  result.Set("errors", issuesToJs(env, report.errors));
  result.Set("warnings", issuesToJs(env, report.warnings));
  return result;
}

}  // namespace tessaro::exporter::rekordbox::js
