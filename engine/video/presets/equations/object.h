#pragma once
// The variables of one preset object (the frame, a wave, a shape, a mesh vertex): a value and a
// set flag per slot of the preset's variable table. An unset slot reads NaN, as an undefined
// member does in JavaScript. Copies share the megabuf and gmegabuf stores.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/video/presets/equations/base_values.h"
#include "engine/video/presets/equations/mega_buf.h"
#include "engine/video/presets/equations/variable_table.h"

namespace tessaro::audio_engine::video::bc {

class Object {
 public:
  std::vector<double> values;
  std::vector<std::uint8_t> isSet;
  std::shared_ptr<MegaBuf> megabuf;
  std::shared_ptr<MegaBuf> gmegabuf;

  double get(std::int32_t slot) const;
  void set(std::int32_t slot, double value);
  void resize(std::size_t count);
  // Takes every slot set in `other` (leaving the rest) and its buffers when it has them.
  void copyFrom(const Object& other);
  std::size_t size() const { return values.size(); }
};

// A new object without buffers holding source's value at each listed slot, NaN and both zeros
// stored as +0, so a slot that source never set comes out as 0.
Object pick(const Object& source, std::span<const std::int32_t> slots);
// The set slots in ascending order.
std::vector<std::int32_t> setSlots(const Object& object);
// The set slots that are not in `known`, in ascending order.
std::vector<std::int32_t> newSlots(const Object& object, std::span<const std::int32_t> known);
// An object of the base values at their slots, with `globals` (values and buffers) over them.
Object withBaseValues(VariableTable& table, const BaseValues& baseValues, const Object& globals);
// Sets every base value again on an existing object.
void setBaseValues(Object& object, VariableTable& table, const BaseValues& baseValues);

// The slots of the variable groups: q1 to q32, t1 to t8 and reg00 to reg99.
std::vector<std::int32_t> qSlots(VariableTable& table);
std::vector<std::int32_t> tSlots(VariableTable& table);
std::vector<std::int32_t> regSlots(VariableTable& table);

}  // namespace tessaro::audio_engine::video::bc
