/*
 * Turns the registry's JSON document, a list of column names and a list of rows, into control
 * definitions. Column positions are looked up by name once, then each row is read through them, so
 * the document may order its columns freely. The definition cell goes through
 * parseControlDefinition and the other cells fill in the rest. Any bad row throws, so no partial
 * registry is returned.
 */
#include "engine/model/controls/control_registry.h"

#include <array>
#include <stdexcept>

#include "engine/core/math/checked_conversions.h"
#include "engine/model/controls/control_registry_document.h"

namespace tessaro::audio_engine::model {
namespace {

// The row code uses these by index, so at[2] is "definition"; a change of order here must be
// matched there.
constexpr std::array<const char*, 6> neededColumns{"name",           "colorIx",     "definition",
                                                   "synthControlNr", "controlName", "group"};

std::size_t columnIndex(const nlohmann::json& columns, const char* name) {
  for (std::size_t index = 0; index < columns.size(); ++index) {
    // Headings that are not strings are passed over, and the first of two equal names wins.
    if (columns[index].is_string() && columns[index].get_ref<const std::string&>() == name) return index;
  }
  throw std::invalid_argument(std::string("registry has no '") + name + "' column");
}

// A number cell as a 32-bit integer, truncated as the JSON library converts; a number out of that
// range is refused, since converting it is undefined. Another kind of cell gets the library's type
// error.
std::int32_t int32Cell(const nlohmann::json& cell) {
  if (!cell.is_number()) return cell.get<std::int32_t>();
  if (const auto value = core::checkedCast<std::int32_t>(cell.get<double>())) return *value;
  throw std::invalid_argument("registry cell out of the 32-bit range: " + cell.dump());
}

}  // namespace

ControlRegistry buildControlRegistry(const nlohmann::json& document) {
  // The contains checks come first because operator[] on a const object must not be given a
  // missing key.
  if (!document.is_object() || !document.contains("columns") || !document.contains("rows") ||
      !document["columns"].is_array() || !document["rows"].is_array()) {
    throw std::invalid_argument("registry needs 'columns' and 'rows'");
  }
  const nlohmann::json& columns = document["columns"];
  std::array<std::size_t, neededColumns.size()> at{};
  for (std::size_t column = 0; column < neededColumns.size(); ++column) {
    // Runs before the rows, so a missing column is reported even when there are no rows.
    at[column] = columnIndex(columns, neededColumns[column]);
  }
  ControlRegistry registry;
  // The source is optional and stays empty when absent.
  if (const auto source = document.find("source"); source != document.end()) registry.source = source->get<std::string>();
  const nlohmann::json& rows = document["rows"];
  registry.controls.reserve(rows.size());
  for (const nlohmann::json& row : rows) {
    // Each position in at is below columns.size(), so this check keeps the unchecked row[...]
    // reads in bounds. Extra cells are ignored.
    if (!row.is_array() || row.size() < columns.size()) {
      throw std::invalid_argument("registry row with too few columns: " + row.dump());
    }
    // Must come first, since it creates the object that the lines below complete.
    ControlDefinition control = parseControlDefinition(row[at[2]].get<std::string>());
    control.name = row[at[0]].get<std::string>();
    control.colorIx = int32Cell(row[at[1]]);
    control.synthControlNr = int32Cell(row[at[3]]);
    control.controlName = row[at[4]].get<std::string>();
    control.group = row[at[5]].get<std::string>();
    registry.controls.push_back(std::move(control));
  }
  return registry;
}

const ControlRegistry& controlRegistry() {
  // A build that throws leaves nothing behind, so the next call tries again.
  static const ControlRegistry registry = buildControlRegistry(nlohmann::json::parse(controlRegistryDocument));
  return registry;
}

}  // namespace tessaro::audio_engine::model
