/*
 * Passes node calls on to the owned module, except that a band isolator with a chain input is
 * processed against that input.
 */
#include "effects/rack/graph/module_node.h"

#include <algorithm>
#include <utility>

namespace tso {

// The cast reads the member, as the parameter is already moved from; this relies on module_ being
// declared before isolator_.
ModuleNode::ModuleNode(std::string id, std::unique_ptr<Module> module)
    : Node(std::move(id)), module_(std::move(module)), isolator_(dynamic_cast<BandIsolator*>(module_.get())) {}

void ModuleNode::prepareNode(double sampleRate, int maxBlock) { module_->prepare(sampleRate, maxBlock); }

void ModuleNode::resetNode() { module_->reset(); }

void ModuleNode::processNode(float* const* channels, int channelCount, int n, const Transport& transport,
                             float* const* chainInput) {
  if (isolator_ != nullptr && chainInput != nullptr)
    isolator_->processWithFx(channels, chainInput, channelCount, n);
  else
    module_->process(channels, channelCount, n, &transport);
}

int ModuleNode::computeLatency() const { return std::max(module_->latencySamples(), 0); }

// Dereferenced without a test because dry processing is asked for only when wantsDry finds an
// isolator.
void ModuleNode::processDry(float* const* dry, int channelCount, int n) { isolator_->matchPhase(dry, channelCount, n); }

}  // namespace tso
