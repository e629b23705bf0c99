#pragma once
// The tag record to and from the application's tag objects. Node-API failures (a throwing getter, a
// "geob" element that is null) throw the pending JavaScript error.
#include <napi.h>

#include "decode-addon/tags/audio_tags.h"

// The result object of readTags; absent fields are left out, "rating" is always there.
Napi::Object tagsToJs(Napi::Env env, const AudioTags& tags);

// The tags argument of writeTags. Texts go through JavaScript's String conversion, except that null
// and undefined are absent; numbers are read only when they are numbers.
AudioTags tagsFromJs(Napi::Env env, Napi::Object object);
