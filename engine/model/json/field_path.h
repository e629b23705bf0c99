#pragma once
#include <string>
#include <string_view>

namespace tessaro::audio_engine::model {

// One link of the path that problem texts name a member by. A link's text is its parent's text
// followed directly by its own piece; the piece's characters belong to the caller and must outlive
// the link. Links are made once per nested object or array, so paths cost nothing until a problem
// is actually reported.
struct FieldPath {
  const FieldPath* parent = nullptr;
  std::string_view piece;

  std::string text() const;
};

}  // namespace tessaro::audio_engine::model
