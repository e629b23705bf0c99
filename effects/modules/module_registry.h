#pragma once
// The process-wide registry through which modules are made by identifier ("tso.trim"). It is
// filled by static registrars while the library loads and only read afterwards, without a lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effects/modules/module.h"

namespace tso {
namespace detail {

struct Registration {
  std::string id;
  std::function<std::unique_ptr<Module>()> create;
};

std::vector<Registration>& registry();

// One static instance per module type: registers the type under the id a temporary instance gives.
template <typename X>
class Registrar {
 public:
  Registrar() {
    std::string id;
    {
      const X probe;
      id = std::string(probe.id());
    }
    registry().push_back({std::move(id), [] { return std::unique_ptr<Module>(std::make_unique<X>()); }});
  }
};

}  // namespace detail

// The module registered first under exactly this id, or null.
std::unique_ptr<Module> createModule(std::string_view id);

// Every registered id, sorted by byte-wise comparison.
std::vector<std::string> registeredModuleIds();

}  // namespace tso
