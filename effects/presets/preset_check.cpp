/*
 * Runs a preset through the same parse and build steps as compilePreset, prepares the resulting
 * rack and gathers what an author should know. A parse or build failure ends the check with that
 * single error, while a latency error is recorded and the warnings are still collected. The
 * warnings compare the parsed spec with itself and with the finished rack.
 */
#include "effects/presets/preset_check.h"

#include <algorithm>

#include "effects/presets/preset_compiler.h"
#include "effects/presets/preset_values.h"

namespace tso {

namespace {

// Walks the spec beside the compiled rack; an id the rack does not know was dropped by the
// compiler. The paths are built as the compiler builds them, with ".bands" for a split.
void reportRemovedNodes(Rack& rack, const std::vector<NodeSpec>& nodes, const std::string& path,
                        std::vector<PresetDiagnostic>& warnings) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeSpec& node = nodes[i];
    const std::string nodePath = indexPath(path, i);
    // Bands and branches are not reported themselves, since they go only when their split goes. A
    // removed node is reported once, without its contents.
    if (node.type != "band" && node.type != "branch" && rack.findNode(node.id) == nullptr) {
      warnings.push_back({nodePath, singleQuoted(node.id) + " cannot change the sound and is removed when the preset compiles"});
      continue;
    }
    reportRemovedNodes(rack, node.nodes, nodePath + ".nodes", warnings);
    reportRemovedNodes(rack, node.branches, nodePath + (node.type == "split" ? ".bands" : ".branches"), warnings);
  }
}

}  // namespace

PresetCheckReport checkPreset(const char* data, std::size_t size, const PresetCheckOptions& options) {
  PresetCheckReport report;
  PresetParseResult parsed = tryParsePreset(data, size);
  if (!parsed.ok) {
    report.errors.push_back({parsed.path, parsed.message});
    return report;
  }
  // Parsing and building are called separately because the spec is needed again below.
  RackBuildResult built = buildRack(parsed.spec, options.assetResolver);
  if (!built.rack) {
    report.errors.push_back({built.path, built.message});
    return report;
  }
  Rack& rack = *built.rack;
  // The budget and sample rate are set before any latency is read.
  rack.setGlobalLatencyMs(options.globalLatencyMs);
  rack.prepare(options.sampleRate > 0.0 ? options.sampleRate : 48000.0, std::max(options.maxBlockSize, 1));
  report.latencySamples = rack.root().latencySamples();
  report.globalLatencySamples = rack.globalLatencySamples();
  const std::string latency = rack.latencyError();
  if (!latency.empty()) report.errors.push_back({"rack", "Preset latency: " + latency});

  const PresetSpec& spec = parsed.spec;
  auto isSource = [&](const std::string& id) {
    return std::any_of(spec.mappings.begin(), spec.mappings.end(), [&](const MappingSpec& m) { return m.src == id; });
  };
  for (std::size_t i = 0; i < spec.controls.size(); ++i) {
    const std::string& id = spec.controls[i].id;
    // A control that only triggers a modulator is in use too. The trigger kind must match as well,
    // so a control name under another trigger kind does not count.
    const bool triggers = std::any_of(spec.modulators.begin(), spec.modulators.end(), [&](const ModulatorEntry& m) {
      return m.spec.trigger == TriggerKind::ControlRise && m.spec.triggerControl == id;
    });
    if (!isSource(id) && !triggers)
      report.warnings.push_back({indexPath("controls", i), "control " + singleQuoted(id) + " has no mappings (it is shown but does nothing)"});
  }
  if (!spec.controls.empty() &&
      std::none_of(spec.controls.begin(), spec.controls.end(), [](const ControlSpec& c) { return c.role == ControlRole::Amount; }))
    report.warnings.push_back({"controls", "no 'amount' control: the preset must be playable with Amount alone"});
  for (std::size_t i = 0; i < spec.modulators.size(); ++i)
    if (!isSource(spec.modulators[i].id))
      report.warnings.push_back({indexPath("modulators", i),
                                 "modulator " + singleQuoted(spec.modulators[i].id) + " has no mappings (it does nothing)"});
  reportRemovedNodes(rack, spec.chain, "rack.chain", report.warnings);
  // Warnings leave the preset ok.
  report.ok = report.errors.empty();
  return report;
}

}  // namespace tso
