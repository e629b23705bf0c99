/*
 * Collects the elements of a named array as strings, in array order and with duplicates kept; an
 * absent array gives an empty list.
 */
#include "engine/model/records/key_list.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Fields>
std::vector<std::string> read(const Fields& record, std::string_view name) {
  std::vector<std::string> keys;
  const auto array = record.findOfKind(name, FieldKind::array, "an array");
  if (!Fields::present(array)) return keys;
  keys.reserve(Fields::sizeOf(array));
  Fields::forEachElement(array, [&](auto element) {
    // Strings are taken apart from the rest because JSON text would put quotes around them: "a1"
    // must give a1, while the number 12 gives 12.
    if (Fields::kindOfValue(element) == FieldKind::string) {
      keys.emplace_back(Fields::stringOf(element));
    } else {
      keys.push_back(Fields::compactText(element));
    }
  });
  return keys;
}

}  // namespace

std::vector<std::string> readKeyList(const JsonFields& record, std::string_view name) {
  return read(record, name);
}

std::vector<std::string> readKeyList(const DomFields& record, std::string_view name) {
  return read(record, name);
}

}  // namespace tessaro::audio_engine::model
