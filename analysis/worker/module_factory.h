#pragma once
// The analysis modules by name, each made with its built-in default parameters: "beatgrid", "key",
// "vocals", "phrases", "fingerprint", "audioview", "tags", "veskfeatures" and "veskfeatures-energy"
// in this build; any other name (other letter cases and extra characters included) gives no module.
#include <functional>
#include <memory>
#include <string>

#include "analysis/worker/module.h"

namespace tessaro::inference::worker {

using ModuleFactory = std::function<std::unique_ptr<IModule>(const std::string& name)>;

std::unique_ptr<IModule> createModule(const std::string& name);

}  // namespace tessaro::inference::worker
