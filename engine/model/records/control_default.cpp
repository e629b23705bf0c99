/*
 * Turns a record's "controlDefaults" array into a vector with one ControlDefault for each element,
 * through one template that serves both JSON back ends.
 */
#include "engine/model/records/control_default.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Fields>
std::vector<ControlDefault> read(const Fields& record) {
  std::vector<ControlDefault> defaults;
  const auto array = record.findOfKind("controlDefaults", FieldKind::array, "an array");
  if (!Fields::present(array)) return defaults;
  defaults.reserve(Fields::sizeOf(array));
  std::string piece;
  Fields::forEachElement(array, [&](auto element) {
    // The size is taken before emplace_back, so it equals the index of the element being read:
    // with two entries stored, the third gets ".controlDefaults[2]".
    piece = ".controlDefaults[" + std::to_string(defaults.size()) + "]";
    const FieldPath link{&record.path(), piece};
    const Fields fields = record.child(element, link);
    ControlDefault& control = defaults.emplace_back();
    control.controlName = fields.readString("controlName");
    control.value = fields.readNumber("value", 0);
  });
  return defaults;
}

}  // namespace

std::vector<ControlDefault> readControlDefaults(const JsonFields& record) { return read(record); }
std::vector<ControlDefault> readControlDefaults(const DomFields& record) { return read(record); }

}  // namespace tessaro::audio_engine::model
