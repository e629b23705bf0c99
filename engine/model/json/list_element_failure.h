#pragma once
// The failure text a record keeps when an element of certain lists is not an object.
#include <string>

#include "engine/model/json/field_kind.h"

namespace tessaro::audio_engine::model {

std::string listElementFailure(FieldKind kind);

}  // namespace tessaro::audio_engine::model
