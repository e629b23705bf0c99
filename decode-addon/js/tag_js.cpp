/*
 * Converts tag records to JavaScript objects and back. Small helpers carry the rule for absence:
 * on the way out empty texts and zero numbers are left out, on the way in a missing property
 * leaves the field at its default. The two directions are not mirror images, as duration, bitrate,
 * sampleRate and tag_type are only written out. Reading can run script through getters and string
 * conversion, so all of it belongs on the JavaScript thread.
 */
#include "decode-addon/js/tag_js.h"

#include <cstring>
#include <optional>
#include <string>

#include "decode-addon/js/js_input.h"

namespace {

// Copies the bytes, so the Buffer stays valid after the tag record is gone.
Napi::Buffer<std::uint8_t> bufferOf(Napi::Env env, const std::vector<std::uint8_t>& bytes) {
  return Napi::Buffer<std::uint8_t>::Copy(env, bytes.data(), bytes.size());
}

void setText(Napi::Object& object, const char* key, const std::string& text) {
  if (!text.empty()) object.Set(key, Napi::String::New(object.Env(), text));
}

// Zero stands for absent: a bpm of 128 is set, a bpm of 0 leaves no property.
void setNumber(Napi::Object& object, const char* key, std::int32_t value) {
  if (value != 0) object.Set(key, Napi::Number::New(object.Env(), value));
}

// A present text, converted; null and undefined count as absent.
std::optional<std::string> textOf(Napi::Object object, const char* key) {
  if (!object.Has(key)) return std::nullopt;
  Napi::Value value = object.Get(key);
  if (value.IsNull() || value.IsUndefined()) return std::nullopt;
  // Other types are converted: 1999 becomes "1999" and true becomes "true". A Symbol cannot be
  // converted and throws.
  return value.ToString().Utf8Value();
}

// Leaves the field untouched when the text is absent; an empty string is present and overwrites
// it.
void readText(Napi::Object object, const char* key, std::string& field) {
  if (auto text = textOf(object, key)) field = *text;
}

std::optional<std::int32_t> numberOf(Napi::Object object, const char* key) {
  if (!object.Has(key)) return std::nullopt;
  Napi::Value value = object.Get(key);
  // Unlike textOf, nothing is converted: the string "120" counts as absent.
  if (!value.IsNumber()) return std::nullopt;
  // Drops the fraction, so 127.9 gives 127; NaN gives 0.
  return value.As<Napi::Number>().Int32Value();
}

void readNumber(Napi::Object object, const char* key, std::int32_t& field) {
  if (auto number = numberOf(object, key)) field = *number;
}

// Accepts functions because they can carry properties too; null is neither and is refused.
bool isObjectLike(const Napi::Value& value) { return value.IsObject() || value.IsFunction(); }

}  // namespace

Napi::Object tagsToJs(Napi::Env env, const AudioTags& tags) {
  Napi::Object result = Napi::Object::New(env);
  setText(result, "title", tags.title);
  setText(result, "artist", tags.artist);
  setText(result, "album", tags.album);
  setText(result, "comment", tags.comment);
  setText(result, "genre", tags.genre);
  setText(result, "isrc", tags.isrc);
  setNumber(result, "year", tags.year);
  setNumber(result, "track", tags.track);
  setText(result, "label", tags.label);
  setNumber(result, "bpm", tags.bpm);
  setText(result, "key", tags.key);
  setNumber(result, "duration", tags.duration);
  // Set without setNumber, which would drop a zero. An absent rating and a rating of 0 look the
  // same to the caller.
  result.Set("rating", Napi::Number::New(env, tags.rating.value_or(0)));
  setNumber(result, "bitrate", tags.bitrate);
  setNumber(result, "sampleRate", tags.sampleRate);
  setText(result, "releaseDate", tags.releaseDate);
  setText(result, "tag_type", tags.tagType);
  // The image bytes decide whether there is a cover at all: without them its texts and type are
  // not reported.
  if (!tags.coverArt.data.empty()) {
    Napi::Object cover = Napi::Object::New(env);
    cover.Set("data", bufferOf(env, tags.coverArt.data));
    setText(cover, "mimeType", tags.coverArt.mimeType);
    setText(cover, "description", tags.coverArt.description);
    cover.Set("type", Napi::Number::New(env, tags.coverArt.type));
    result.Set("coverArt", cover);
  }
  if (!tags.geob.empty()) {
    Napi::Array objects = Napi::Array::New(env, tags.geob.size());
    for (std::size_t i = 0; i < tags.geob.size(); ++i) {
      const GeobObject& object = tags.geob[i];
      Napi::Object entry = Napi::Object::New(env);
      // An entry without bytes keeps its place in the array and only lacks "data".
      if (!object.data.empty()) entry.Set("data", bufferOf(env, object.data));
      setText(entry, "mimeType", object.mimeType);
      setText(entry, "name", object.name);
      setText(entry, "description", object.description);
      objects.Set(static_cast<std::uint32_t>(i), entry);
    }
    result.Set("geob", objects);
  }
  if (!tags.other.empty()) {
    Napi::Object other = Napi::Object::New(env);
    for (const auto& [key, value] : tags.other) other.Set(key, Napi::String::New(env, value));
    result.Set("other", other);
  }
  return result;
}

AudioTags tagsFromJs(Napi::Env env, Napi::Object object) {
  AudioTags tags;
  readText(object, "title", tags.title);
  readText(object, "artist", tags.artist);
  readText(object, "album", tags.album);
  readText(object, "comment", tags.comment);
  readNumber(object, "year", tags.year);
  readText(object, "genre", tags.genre);
  readNumber(object, "track", tags.track);
  readText(object, "label", tags.label);
  readNumber(object, "bpm", tags.bpm);
  readText(object, "key", tags.key);
  readText(object, "isrc", tags.isrc);
  // Assigned as an optional, so a missing rating stays distinct from a given 0.
  tags.rating = numberOf(object, "rating");
  readText(object, "releaseDate", tags.releaseDate);

  if (object.Has("coverArt")) {
    Napi::Value value = object.Get("coverArt");
    if (isObjectLike(value)) {
      Napi::Object cover = value.As<Napi::Object>();
      // Got once: a getter may give another value each time.
      const Napi::Value data = cover.Has("data") ? cover.Get("data") : Napi::Value();
      if (!data.IsEmpty() && data.IsBuffer()) {
        // Copied before the texts are read, since their getters run script that could change or
        // detach the buffer. A cover whose data is no buffer is ignored whole.
        tags.coverArt.data = copyBufferView(data);
        readText(cover, "mimeType", tags.coverArt.mimeType);
        readText(cover, "description", tags.coverArt.description);
        readNumber(cover, "type", tags.coverArt.type);
      }
    }
  }
  if (object.Has("geob")) {
    Napi::Value value = object.Get("geob");
    if (value.IsArray()) {
      Napi::Array objects = value.As<Napi::Array>();
      // The length is asked for on each turn, as a getter run by the body may change the array.
      for (std::uint32_t i = 0; i < objects.Length(); ++i) {
        // Looking a property up on null or undefined fails, and so does the whole conversion.
        Napi::Object element(env, objects.Get(i));
        // A primitive element such as 5 is looked up as its wrapper object, has no "data" and is
        // skipped.
        if (!element.Has("data")) continue;
        const Napi::Value data = element.Get("data");
        if (!data.IsBuffer()) continue;
        GeobObject entry;
        entry.data = copyBufferView(data);
        readText(element, "mimeType", entry.mimeType);
        readText(element, "name", entry.name);
        readText(element, "description", entry.description);
        tags.geob.push_back(std::move(entry));
      }
    }
  }
  if (object.Has("other")) {
    Napi::Value value = object.Get("other");
    if (isObjectLike(value)) {
      Napi::Object other = value.As<Napi::Object>();
      // Lists enumerable string keys, inherited ones included.
      Napi::Array names = other.GetPropertyNames();
      for (std::uint32_t i = 0; i < names.Length(); ++i) {
        Napi::Value name = names.Get(i);
        Napi::Value entry = other.Get(name);
        // Only strings are taken: a number here is skipped, not converted as it would be for
        // "title".
        if (entry.IsString()) tags.other[name.ToString().Utf8Value()] = entry.As<Napi::String>().Utf8Value();
      }
    }
  }
  return tags;
}
