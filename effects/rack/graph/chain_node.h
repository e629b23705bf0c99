#pragma once
// A series of nodes; the rack's root is a chain with an empty id.
#include "effects/rack/graph/serial_node.h"

namespace tso {

class ChainNode : public SerialNode {
 public:
  using SerialNode::SerialNode;

  NodeKind kind() const override { return NodeKind::Chain; }
  std::string_view typeName() const override { return "chain"; }
};

}  // namespace tso
