/*
 * Keeps a preset object's variables as two parallel vectors, values and set flags, which grow
 * together through resize. The free functions build objects from base values and globals, pick
 * slots out of them and list the slots that are set, with names turned into slots by a
 * VariableTable. A slot number stands for the same variable only among objects that use the same
 * table.
 */
#include "engine/video/presets/equations/object.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tessaro::audio_engine::video::bc {

double Object::get(std::int32_t slot) const {
  const auto index = static_cast<std::size_t>(slot);
  if (slot < 0 || index >= values.size() || !isSet[index]) return std::numeric_limits<double>::quiet_NaN();
  return values[index];
}

// Grows the object to reach the slot. Storing NaN still marks the slot as set, so setSlots lists
// it and copyFrom copies it, although get reads the same as for an unset slot.
void Object::set(std::int32_t slot, double value) {
  const auto index = static_cast<std::size_t>(slot);
  if (index >= values.size()) resize(index + 1);
  values[index] = value;
  isSet[index] = 1;
}

void Object::resize(std::size_t count) {
  values.resize(count, std::numeric_limits<double>::quiet_NaN());
  isSet.resize(count, 0);
}

void Object::copyFrom(const Object& other) {
  if (other.size() > size()) resize(other.size());
  for (std::size_t i = 0; i < other.size(); ++i) {
    if (!other.isSet[i]) continue;
    values[i] = other.values[i];
    isSet[i] = 1;
  }
  if (other.megabuf) megabuf = other.megabuf;
  if (other.gmegabuf) gmegabuf = other.gmegabuf;
}

Object pick(const Object& source, std::span<const std::int32_t> slots) {
  Object picked;
  for (const auto slot : slots) {
    const double value = source.get(slot);
    picked.set(slot, std::isnan(value) || value == 0.0 ? 0.0 : value);
  }
  return picked;
}

std::vector<std::int32_t> setSlots(const Object& object) {
  std::vector<std::int32_t> slots;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.isSet[i]) slots.push_back(static_cast<std::int32_t>(i));
  }
  return slots;
}

std::vector<std::int32_t> newSlots(const Object& object, std::span<const std::int32_t> known) {
  // Known slots outside the object are ignored. With slots 1, 4 and 7 set and 4 and 90 known, the
  // result is 1 and 7.
  std::vector<std::uint8_t> isKnown(object.size(), 0);
  for (const auto slot : known) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < isKnown.size()) isKnown[static_cast<std::size_t>(slot)] = 1;
  }
  std::vector<std::int32_t> slots;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.isSet[i] && !isKnown[i]) slots.push_back(static_cast<std::int32_t>(i));
  }
  return slots;
}

Object withBaseValues(VariableTable& table, const BaseValues& baseValues, const Object& globals) {
  Object object;
  setBaseValues(object, table, baseValues);
  // Copied last, so that a slot set in both ends with the value from globals.
  object.copyFrom(globals);
  return object;
}

void setBaseValues(Object& object, VariableTable& table, const BaseValues& baseValues) {
  for (const auto& [name, value] : baseValues) object.set(table.slotOf(name), value);
}

namespace {

std::vector<std::int32_t> numberedSlots(VariableTable& table, const char* prefix, int first, int last, bool twoDigits) {
  std::vector<std::int32_t> slots;
  for (int n = first; n <= last; ++n) {
    std::string name = prefix;
    // With twoDigits, 7 gives reg07 and 12 gives reg12; without it, 7 gives q7.
    if (twoDigits && n < 10) name += '0';
    name += std::to_string(n);
    slots.push_back(table.slotOf(name));
  }
  return slots;
}

}  // namespace

std::vector<std::int32_t> qSlots(VariableTable& table) { return numberedSlots(table, "q", 1, 32, false); }
std::vector<std::int32_t> tSlots(VariableTable& table) { return numberedSlots(table, "t", 1, 8, false); }
std::vector<std::int32_t> regSlots(VariableTable& table) { return numberedSlots(table, "reg", 0, 99, true); }

}  // namespace tessaro::audio_engine::video::bc
