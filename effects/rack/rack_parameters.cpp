// The rack's parameter addressing: "<nodeId>.<param>" for node and module parameters, a modulator's
// id with one of its parameters, and "rack.wet" and "rack.outputDb".
#include <cmath>
#include <string>

#include "effects/rack/graph/module_node.h"
#include "effects/rack/rack.h"

namespace tso {

namespace {

// Builds the key under which a mapping target is looked up, such as "x.p".
std::string addressOf(std::string_view nodeId, std::string_view name) {
  std::string address(nodeId);
  address += '.';
  address += name;
  return address;
}

}  // namespace

Node* Rack::findNode(std::string_view id) {
  // The root's own id is the empty string, so an empty id is turned away here and never searched
  // for.
  if (id.empty()) return nullptr;
  return root_.findNode(id);
}

std::optional<ParamBinding> Rack::findParam(std::string_view nodeId, std::string_view name) {
  // Modulators are asked first, so a modulator parameter wins over a graph node's with the same
  // address.
  if (std::optional<ParamBinding> modulator = mappings_.modulators().findParam(nodeId, name)) return modulator;
  if (nodeId == "rack") {
    ParamBinding binding;
    if (name == "wet") {
      binding.spec = kRackWetSpec;
      binding.cell = &wet_;
    } else if (name == "outputDb") {
      binding.spec = kRackOutputDbSpec;
      binding.cell = &outputDb_;
    } else {
      return std::nullopt;
    }
    return binding;
  }
  Node* node = findNode(nodeId);
  if (node == nullptr) return std::nullopt;
  ParamBinding binding;
  // Handled before the module's own parameters, so "<nodeId>.wet" means the node's mix for every
  // kind of node. It needs this branch because wet is not among the parameters that
  // Node::findParam numbers.
  if (name == "wet") {
    binding.spec = Node::wetSpec();
    binding.cell = &node->wetCell();
    return binding;
  }
  if (node->kind() == NodeKind::Module) {
    Module& module = static_cast<ModuleNode*>(node)->module();
    const int index = module.paramIndex(name);
    if (index < 0) return std::nullopt;
    binding.spec = module.params()[std::size_t(index)];
    // A module parameter is bound by module and index, while the other branches bind an atomic
    // cell.
    binding.module = &module;
    binding.index = std::uint32_t(index);
    return binding;
  }
  const int index = node->findParam(name);
  if (index < 0) return std::nullopt;
  binding.spec = *node->paramSpec(index);
  binding.cell = node->paramValue(index);
  return binding;
}

bool Rack::setParameter(std::string_view nodeId, std::string_view name, float value, std::string* error) {
  if (!std::isfinite(value)) {
    if (error != nullptr) *error = "value must be a finite number";
    return false;
  }
  const std::optional<ParamBinding> binding = findParam(nodeId, name);
  if (!binding) {
    if (error != nullptr) {
      // "rack" is an address and not a graph node, so findNode alone would report it as unknown.
      if (nodeId == "rack" || findNode(nodeId) != nullptr)
        *error = "node '" + std::string(nodeId) + "' has no parameter '" + std::string(name) + "'";
      else
        *error = "unknown node '" + std::string(nodeId) + "'";
    }
    return false;
  }
  // Mappings compute the live value from a base, so a mapped parameter must be changed through its
  // base; a value written straight to it would be lost at the next evaluation.
  const int target = mappings_.findTarget(addressOf(nodeId, name));
  if (target >= 0)
    mappings_.setBase(target, value);
  else
    binding->apply(value);
  return true;
}

// For a mapped parameter the two values can differ: a base of 0.3 with mappings adding 0.6 and
// -0.5 reads as value 0.3 and live 0.4. An unknown address returns the defaults, with valid false.
ParamReading Rack::getParameter(std::string_view nodeId, std::string_view name) {
  ParamReading reading;
  const std::optional<ParamBinding> binding = findParam(nodeId, name);
  if (!binding) return reading;
  reading.live = binding->read();
  const int target = mappings_.findTarget(addressOf(nodeId, name));
  reading.isMappingTarget = target >= 0;
  reading.value = target >= 0 ? mappings_.base(target) : reading.live;
  reading.valid = true;
  return reading;
}

bool Rack::setControlById(std::string_view id, float value) {
  const int slot = controls_.slotOf(id);
  if (slot < 0) return false;
  return setControl(slot, value);
}

// Lists each parent before its children and leaves out the root itself. takePeak clears what it
// returns, so two callers polling this would split the peaks between them.
std::vector<MeterEntry> Rack::collectMeters() {
  std::vector<MeterEntry> meters;
  // The lambda receives itself as an argument because it cannot refer to its own name while its
  // type is still being deduced.
  auto walk = [&](auto& self, Node& node) -> void {
    for (int i = 0; i < node.childCount(); ++i) {
      Node& child = *node.child(i);
      MeterEntry entry;
      entry.nodeId = child.id();
      entry.peak0 = child.takePeak(0);
      entry.peak1 = child.takePeak(1);
      meters.push_back(std::move(entry));
      self(self, child);
    }
  };
  walk(walk, root_);
  return meters;
}

}  // namespace tso
