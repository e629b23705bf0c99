#pragma once
// What both record readers share: how members are found and converted, which kinds each kind of
// field accepts, and how problems are written. A context (JsonFields over a parsed value, DomFields
// over raw text) supplies the member lookup and the value accessors; everything else is here, once,
// so that both paths cannot drift apart.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/json/field_kind.h"
#include "engine/model/json/field_path.h"
#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::model {

template <class Context, class ValueType>
class RecordFields {
public:
  // A member as found; a missing member is a value that the context reports as not present.
  using Value = ValueType;

  Value value() const { return value_; }
  FieldKind kindOf() const { return Context::kindOfValue(value_); }
  const FieldPath& path() const { return *path_; }
  std::vector<std::string>& texts() const { return *texts_; }

  // A context over a member or element, sharing this record's texts.
  Context child(Value value, const FieldPath& path) const { return Context(value, path, *texts_); }

  bool has(std::string_view name) const { return Context::present(self().find(name)); }

  bool readBool(std::string_view name, bool fallback) const {
    const Value member = self().find(name);
    switch (Context::kindOfValue(member)) {
      case FieldKind::boolean: return Context::boolOf(member);
      case FieldKind::number: return Context::numberOf(member) != 0;
      case FieldKind::string:
      case FieldKind::array:
      case FieldKind::object: addProblem(name, "a boolean"); return fallback;
      default: return fallback;
    }
  }

  double readNumber(std::string_view name, double fallback) const {
    const Value member = self().find(name);
    switch (Context::kindOfValue(member)) {
      case FieldKind::boolean: return Context::boolOf(member) ? 1.0 : 0.0;
      case FieldKind::number: return Context::numberOf(member);
      case FieldKind::string:
      case FieldKind::array:
      case FieldKind::object: addProblem(name, "a number"); return fallback;
      default: return fallback;
    }
  }

  std::int32_t readInt(std::string_view name, std::int32_t fallback) const {
    return core::int32FromDouble(readNumber(name, fallback));
  }

  std::string readString(std::string_view name) const {
    const Value member = self().find(name);
    switch (Context::kindOfValue(member)) {
      case FieldKind::string: return std::string(Context::stringOf(member));
      case FieldKind::number: return Context::compactText(member);
      case FieldKind::boolean:
      case FieldKind::array:
      case FieldKind::object: addProblem(name, "a string"); return {};
      default: return {};
    }
  }

  // The member when it has the expected kind; a member of another kind (not missing, not null)
  // records a problem with the caller's kind text.
  Value findOfKind(std::string_view name, FieldKind expected, std::string_view kindText) const {
    const Value member = self().find(name);
    const FieldKind kind = Context::kindOfValue(member);
    if (kind == expected) return member;
    if (kind != FieldKind::missing && kind != FieldKind::null) addProblem(name, kindText);
    return Value{};
  }

  void addProblem(std::string_view name, std::string_view kindText) const {
    std::string text = path_->text();
    text += '.';
    text += name;
    text += " is not ";
    text += kindText;
    texts_->push_back(std::move(text));
  }

protected:
  RecordFields(Value value, const FieldPath& path, std::vector<std::string>& texts)
      : value_(value), path_(&path), texts_(&texts) {}

private:
  const Context& self() const { return static_cast<const Context&>(*this); }

  Value value_;
  const FieldPath* path_;
  std::vector<std::string>* texts_;
};

}  // namespace tessaro::audio_engine::model
