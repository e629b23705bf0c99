#pragma once
// The place of a value inside a message, as a chain of member names and array indexes that is
// spelled out only when a check fails, so that validating a large message builds no texts.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::host {

class SchemaPath {
 public:
  // The path of a whole message: its kind name ("render", "plugin.loadPlugin"). The text must
  // outlive the path and every path made from it.
  explicit SchemaPath(std::string_view root) noexcept : root_(root) {}

  // The path of a member of the object at this path. The name must outlive the result.
  SchemaPath member(std::string_view name) const noexcept { return SchemaPath(this, name); }
  // The path of an element of the array at this path.
  SchemaPath element(std::size_t index) const noexcept { return SchemaPath(this, index); }

  // "render.output.bitDepth", "applyRecords.upserts[2].table".
  std::string text() const;

 private:
  SchemaPath(const SchemaPath* parent, std::string_view name) noexcept : parent_(parent), root_(name) {}
  SchemaPath(const SchemaPath* parent, std::size_t index) noexcept
      : parent_(parent), index_(index), isElement_(true) {}

  void appendTo(std::string& out) const;

  const SchemaPath* parent_ = nullptr;
  std::string_view root_;  // the root text, or the member name
  std::size_t index_ = 0;
  bool isElement_ = false;
};

}  // namespace tessaro::audio_engine::host
