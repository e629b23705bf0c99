#pragma once
// The parameter set of one automation instance: exactly the rows of its kind's field table, each
// with the item's value or the row's default, in table order.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::automation::detail {

class Params {
 public:
  // Names must outlive the set (the field tables' names are static).
  void set(std::string_view name, double value);
  // The value of a row of the kind's table; none for any other name.
  std::optional<double> get(std::string_view name) const;
  // The row's value, or the fallback when the kind has no such row.
  double getOr(std::string_view name, double fallback) const { return get(name).value_or(fallback); }
  bool empty() const noexcept { return values_.empty(); }
  std::size_t size() const noexcept { return values_.size(); }

 private:
  std::vector<std::pair<std::string_view, double>> values_;
};

}  // namespace tessaro::audio_engine::automation::detail
