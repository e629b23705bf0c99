#pragma once
// A node that runs one built-in effect module. The band isolator additionally takes its serial
// parent's input as the reference that refills the bands it cuts, and brings the node's dry signal
// to the phase of its band split.
#include <memory>

#include "effects/modules/filters/band_isolator.h"
#include "effects/modules/module.h"
#include "effects/rack/graph/node.h"

namespace tso {

class ModuleNode : public Node {
 public:
  ModuleNode(std::string id, std::unique_ptr<Module> module);

  NodeKind kind() const override { return NodeKind::Module; }
  std::string_view typeName() const override { return module_->id(); }
  bool wantsChainInput() const override { return isolator_ != nullptr; }
  double tailSeconds() const override { return module_->tailSeconds(); }

  Module& module() { return *module_; }
  const Module& module() const { return *module_; }

 protected:
  void prepareNode(double sampleRate, int maxBlock) override;
  void resetNode() override;
  void processNode(float* const* channels, int channelCount, int sampleCount, const Transport& transport,
                   float* const* chainInput) override;
  int computeLatency() const override;
  bool wantsDry() const override { return isolator_ != nullptr; }
  void processDry(float* const* dry, int channelCount, int sampleCount) override;
  bool canSleep() const override { return isolator_ == nullptr; }

 private:
  std::unique_ptr<Module> module_;
  BandIsolator* isolator_ = nullptr;
};

}  // namespace tso
