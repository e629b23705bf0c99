/*
 * Turns a parsed preset into a Rack. compileRack builds the node tree first, then the rack
 * settings, controls and modulators, and last the mappings, which look up their sources and
 * targets by id in what was built before. One Compiler does the tree and the mappings, sharing a
 * CompileContext that carries the module count, the asset bytes and the ids that mappings name.
 * Chains and splits that would do nothing are left out of the tree. Errors are thrown with the
 * path of the preset entry at fault, and tryParsePreset and buildRack turn them into result
 * fields.
 */
#include "effects/presets/preset_compiler.h"

#include <exception>

#include "effects/modules/module_registry.h"
#include "effects/presets/preset_error.h"
#include "effects/presets/preset_reader.h"
#include "effects/presets/preset_values.h"
#include "effects/rack/graph/module_node.h"
#include "effects/rack/graph/parallel_node.h"
#include "effects/rack/graph/split_node.h"

namespace tso {

namespace {

using detail::PresetError;

// Tells whether mixing a signal with an identical copy of itself gives that signal back. A linear
// blend does so at any wet amount. An equal-power blend does so at full wet, but halfway its two
// gains are about 0.707 each and equal signals would add up to 1.414 times the level.
bool transparentMix(const NodeSpec& spec) {
  return spec.mixLaw == MixLaw::Linear || (spec.mixLaw == MixLaw::EqualPower && spec.wet == 1.0f);
}

void applyMix(Node& node, const NodeSpec& spec) {
  node.setWet(spec.wet);
  node.mixer.law = spec.mixLaw;
}

class Compiler {
 public:
  Compiler(Rack& rack, CompileContext& context) : rack_(rack), context_(context) {}

  std::unique_ptr<Node> compileNode(const NodeSpec& spec, const std::string& path);
  void compileMappings(PresetSpec& copy);

 private:
  // True when some mapping names this id before its dot. Such a node must stay in the tree even if
  // it does nothing now, or compileMappings would fail to find its target.
  bool mapped(const std::string& id) const { return context_.mappedNodeIds.count(id) != 0; }
  template <typename Parent>
  void compileChildren(Parent& parent, const std::vector<NodeSpec>& nodes, const std::string& path);
  std::unique_ptr<BranchNode> compileBranch(const NodeSpec& spec, const std::string& path);
  std::unique_ptr<Node> compileSplit(const NodeSpec& spec, const std::string& path);
  std::unique_ptr<Node> compileModule(const NodeSpec& spec, const std::string& path);
  [[noreturn]] void failTarget(const std::string& path, const std::string& targetId, const std::string& paramId);

  // Both references must outlive the compiler; compileRack keeps all three for the length of one
  // call.
  Rack& rack_;
  CompileContext& context_;
};

// A null child was compiled away and is skipped. Paths use the index in the spec, so they still
// point at the right entry after a sibling has been dropped.
template <typename Parent>
void Compiler::compileChildren(Parent& parent, const std::vector<NodeSpec>& nodes, const std::string& path) {
  for (std::size_t j = 0; j < nodes.size(); ++j)
    if (std::unique_ptr<Node> child = compileNode(nodes[j], indexPath(path, j))) parent.addChild(std::move(child));
}

// Returns null for a chain or split that can be left out; modules and parallels are always kept. A
// type that is none of the three containers is taken for a module, so a misspelt container name
// ends in compileModule's unknown type error.
std::unique_ptr<Node> Compiler::compileNode(const NodeSpec& spec, const std::string& path) {
  if (spec.type == "chain") {
    auto chain = std::make_unique<ChainNode>(spec.id);
    compileChildren(*chain, spec.nodes, path + ".nodes");
    applyMix(*chain, spec);
    // Children are compiled first, so a chain whose children were all dropped counts as empty
    // itself, and removal works its way up from the innermost chain.
    if (chain->childCount() == 0 && !mapped(spec.id) && transparentMix(spec)) return nullptr;
    return chain;
  }
  if (spec.type == "split") return compileSplit(spec, path);
  if (spec.type == "parallel") {
    auto parallel = std::make_unique<ParallelNode>(spec.id);
    for (std::size_t j = 0; j < spec.branches.size(); ++j)
      parallel->addBranch(compileBranch(spec.branches[j], indexPath(path + ".branches", j)));
    applyMix(*parallel, spec);
    return parallel;
  }
  return compileModule(spec, path);
}

// Never returns null: an empty branch still takes its place in the parent, and compileSplit needs
// each band to judge whether the whole split can go.
std::unique_ptr<BranchNode> Compiler::compileBranch(const NodeSpec& spec, const std::string& path) {
  auto branch = std::make_unique<BranchNode>(spec.id, spec.type == "band");
  compileChildren(*branch, spec.nodes, path + ".nodes");
  applyMix(*branch, spec);
  branch->setParameter("level", spec.level);
  branch->setParameter("pan", spec.pan);
  return branch;
}

std::unique_ptr<Node> Compiler::compileSplit(const NodeSpec& spec, const std::string& path) {
  auto split = std::make_unique<SplitNode>(spec.id);
  // Stays true only while the split and each band so far are unmapped, mix transparently and hold
  // nothing, with level and pan at 0. One band that fails any of these keeps the whole split.
  bool removable = !mapped(spec.id) && transparentMix(spec);
  for (std::size_t j = 0; j < spec.branches.size(); ++j) {
    const NodeSpec& bandSpec = spec.branches[j];
    std::unique_ptr<BranchNode> band = compileBranch(bandSpec, indexPath(path + ".bands", j));
    // The band is examined before it is moved into the split on the next statement.
    removable = removable && band->childCount() == 0 && !mapped(bandSpec.id) && bandSpec.level == 0.0f &&
                bandSpec.pan == 0.0f && transparentMix(bandSpec);
    split->addBand(std::move(band));
  }
  const std::string paramsPath = path + ".params";
  for (const ParamSetting& param : spec.params) {
    const std::string paramPath = paramsPath + "." + param.name;
    // Looked up only now that the bands are in, as the parameters a split offers go with its
    // number of bands.
    const int index = split->findParam(param.name);
    if (index < 0) {
      std::vector<std::string> ids;
      for (int i = 0; i < split->paramCount(); ++i) ids.emplace_back(split->paramSpec(i)->id);
      throw PresetError(paramPath, "a split with " + std::to_string(spec.branches.size()) + " band(s) has no parameter " +
                                       singleQuoted(param.name) + " (parameters: " + (ids.empty() ? "none" : joinNames(ids)) +
                                       ")");
    }
    split->setParameter(param.name, checkParamValue(double(param.value), *split->paramSpec(index), paramPath));
  }
  // Checks the values the split now holds, so a frequency the preset leaves out takes part with
  // its default. Starting from 0 makes the first one positive, and equal neighbours are refused:
  // 500 and 500 fails at split2.
  float previous = 0.0f;
  for (int i = 0; i < split->paramCount(); ++i) {
    const float hz = split->paramValue(i)->load(std::memory_order_relaxed);
    if (previous >= hz)
      throw PresetError(paramsPath, "split frequencies must increase (split" + std::to_string(i + 1) + " = " +
                                        formatNumber(hz) + " Hz is not above the split before it)");
    previous = hz;
  }
  applyMix(*split, spec);
  // Decided only after the parameters are checked, so a mistake in a split that would be dropped
  // is still reported.
  if (removable) return nullptr;
  return split;
}

std::unique_ptr<Node> Compiler::compileModule(const NodeSpec& spec, const std::string& path) {
  // Counted over the whole preset, nested modules included, and before the module is created.
  // Exactly kMaxPresetModules pass; the next one throws.
  if (++context_.modules > kMaxPresetModules)
    throw PresetError(path, "at most " + std::to_string(kMaxPresetModules) + " effect modules");
  std::unique_ptr<Module> module = createModule(spec.type);
  if (module == nullptr)
    throw PresetError(path + ".type", "unknown module type " + singleQuoted(spec.type) + " (registered: " +
                                          joinNames(registeredModuleIds()) +
                                          "; or \"chain\", \"split\", \"parallel\")");
  for (const ParamSetting& param : spec.params) {
    const std::string paramPath = path + ".params." + param.name;
    const int index = module->paramIndex(param.name);
    if (index < 0) {
      std::vector<std::string> ids;
      for (const ParamSpec& row : module->params()) ids.emplace_back(row.id);
      throw PresetError(paramPath, "module " + singleQuoted(spec.type) + " has no parameter " + singleQuoted(param.name) +
                                       " (parameters: " + joinNames(ids) + ")");
    }
    // checkParamValue gets the parameter's spec and the path for its error, and its return value,
    // not the preset's, is what the module receives.
    module->setParamValue(index, checkParamValue(double(param.value), module->params()[std::size_t(index)], paramPath));
  }
  if (!spec.asset.empty()) {
    const std::string assetPath = path + ".asset";
    const AssetResolver* resolver = context_.assetResolver;
    // Both tests are needed: compileRack always passes a pointer, but the function it points to
    // may be empty. Only a preset that names an asset fails here; others compile without a
    // resolver.
    if (resolver == nullptr || !*resolver) throw PresetError(assetPath, "assets load in the host (no asset loader here)");
    std::string error;
    std::shared_ptr<const AssetData> asset = (*resolver)(spec.asset, error);
    if (asset == nullptr)
      throw PresetError(assetPath, error.empty() ? "cannot load asset " + singleQuoted(spec.asset) : error);
    // Adds up over the whole preset, and an asset used by two modules counts twice. One second of
    // stereo at 48000 Hz adds 2 * 48000 * 4 = 384000 bytes. The sum is tested after loading, when
    // the size is known.
    for (const std::vector<float>& channel : asset->channels) context_.assetBytes += channel.size() * sizeof(float);
    if (context_.assetBytes > kMaxPresetAssetBytes)
      throw PresetError(assetPath, "the preset's assets hold more than " + std::to_string(kMaxPresetAssetBytes >> 20) +
                                       " MiB of samples");
    // Set once here, before the rack is prepared: a module may hand its asset to a worker of its own.
    if (!module->setAsset(*asset))
      throw PresetError(assetPath, "module " + singleQuoted(spec.type) + " does not take asset " + singleQuoted(spec.asset));
  }
  auto node = std::make_unique<ModuleNode>(spec.id, std::move(module));
  applyMix(*node, spec);
  return node;
}

// Called once findParam has found nothing, to work out which part of the destination is wrong: an
// unknown node, or a known target without that parameter. It always throws, so the caller may use
// its binding afterwards.
void Compiler::failTarget(const std::string& path, const std::string& targetId, const std::string& paramId) {
  ModulatorSet& modulators = rack_.mappings().modulators();
  std::vector<std::string> ids;
  const int modulator = modulators.indexOf(targetId);
  if (modulator >= 0) {
    for (const ParamSpec& row : modulatorParams(modulators.modulator(modulator).kind())) ids.emplace_back(row.id);
    throw PresetError(path, "modulator " + singleQuoted(targetId) + " has no parameter " + singleQuoted(paramId) +
                                " (parameters: " + joinNames(ids) + ")");
  }
  // "rack" is a target without a node of its own. After the next check a null node can only mean
  // the rack.
  Node* node = targetId == "rack" ? nullptr : rack_.findNode(targetId);
  if (targetId != "rack" && node == nullptr) throw PresetError(path, "no node " + singleQuoted(targetId));
  ids.emplace_back("wet");
  if (node == nullptr) {
    ids.emplace_back("outputDb");
  } else if (node->kind() == NodeKind::Module) {
    // The kind test above makes this cast valid.
    for (const ParamSpec& row : static_cast<ModuleNode*>(node)->module().params()) ids.emplace_back(row.id);
  } else {
    for (int i = 0; i < node->paramCount(); ++i) ids.emplace_back(node->paramSpec(i)->id);
  }
  throw PresetError(path, singleQuoted(targetId) + " has no parameter " + singleQuoted(paramId) + " (parameters: " +
                              joinNames(ids) + ")");
}

// Needs the nodes, controls and modulators in place. Each mapping is resolved to its source and
// target, its values are checked against the target parameter, and the checked mapping is written
// back to `copy`, which becomes the rack's own spec.
void Compiler::compileMappings(PresetSpec& copy) {
  ControlBank& controls = rack_.controls();
  MappingSet& mappings = rack_.mappings();
  ModulatorSet& modulators = mappings.modulators();
  std::set<std::string> stepsDestinations;
  for (std::size_t i = 0; i < copy.mappings.size(); ++i) {
    const std::string path = indexPath("mappings", i);
    MappingSpec mapping = copy.mappings[i];
    const int slot = controls.slotOf(mapping.src);
    // A control is looked for first, and only without one is the id tried as a modulator. From
    // here on a modulator index of 0 or more means the source is a modulator.
    const int modulator = slot < 0 ? modulators.indexOf(mapping.src) : -1;
    if (slot < 0 && modulator < 0) throw PresetError(path + ".src", "no control or modulator " + singleQuoted(mapping.src));

    const std::size_t dot = mapping.dst.find('.');
    // An empty destination has no dot and stops at the first test, so back() is never called on
    // it.
    if (dot == std::string::npos || dot == 0 || mapping.dst.back() == '.')
      throw PresetError(path + ".dst", singleQuoted(mapping.dst) +
                                           " is not \"<nodeId>.<param>\", \"rack.wet\" or \"rack.outputDb\"");
    // Splits at the first dot: "eq.gain" gives "eq" and "gain". compileRack cuts the ids for
    // mappedNodeIds in the same way, and the two must agree for a mapped node to be kept.
    const std::string targetId = mapping.dst.substr(0, dot);
    const std::string paramId = mapping.dst.substr(dot + 1);
    const std::optional<ParamBinding> binding = rack_.findParam(targetId, paramId);
    if (!binding) failTarget(path + ".dst", targetId, paramId);

    // Only in To mode is the value itself a setting of the target parameter, so only then is it
    // held to that parameter's range.
    if (mapping.mode == MappingMode::To)
      mapping.value = checkParamValue(double(mapping.value), binding->spec, path + ".to");
    for (std::size_t j = 0; j < mapping.stepValues.size(); ++j)
      mapping.stepValues[j] = checkParamValue(double(mapping.stepValues[j]), binding->spec, indexPath(path + ".steps", j));
    // insert reports false when an earlier steps mapping has the same destination.
    if (mapping.mode == MappingMode::Steps && !stepsDestinations.insert(mapping.dst).second)
      throw PresetError(path + ".steps", "only one steps mapping per destination (" + mapping.dst + ")");
    copy.mappings[i] = mapping;
    if (modulator >= 0) {
      if (modulators.indexOf(targetId) >= 0)
        throw PresetError(path + ".dst", "a modulator cannot drive another modulator (only controls drive modulator params)");
      if (mapping.mode == MappingMode::Steps) throw PresetError(path + ".steps", "steps mappings need a control source");
    }
    const int target = mappings.targetFor(mapping.dst, *binding);
    if (modulator >= 0)
      mappings.addModulatorMapping(mapping, modulator, target);
    else
      mappings.addMapping(mapping, slot, target);
  }
}

// The three failure texts of an exception: a PresetError keeps its own path and message.
void capture(const std::exception& error, std::string& text, std::string& path, std::string& message) {
  text = error.what();
  // A PresetError is asked first because it holds its path and message separately. Any other
  // exception offers only its text, from which the path has to be guessed.
  if (const auto* preset = dynamic_cast<const PresetError*>(&error)) {
    path = preset->path;
    message = preset->message;
  } else {
    splitErrorText(text, path, message);
  }
}

}  // namespace

// Takes the part before ": " as a path only if it is not empty and holds no space. "mappings: too
// many" gives the path "mappings" and the message "too many", while "cannot open: denied" stays
// whole as the message with an empty path.
void splitErrorText(const std::string& text, std::string& path, std::string& message) {
  const std::size_t colon = text.find(": ");
  if (text.size() > 1 && colon != std::string::npos && colon > 0 && text.find(' ') >= colon) {
    path = text.substr(0, colon);
    message = text.substr(colon + 2);
  } else {
    path.clear();
    message = text;
  }
}

// Throws on any failure, and the half-built rack is freed on the way out. The caller's spec is
// left as it was.
std::unique_ptr<Rack> compileRack(const PresetSpec& spec, const AssetResolver& resolver) {
  std::unique_ptr<Rack> rack = Rack::create();
  CompileContext context;
  context.assetResolver = &resolver;
  // Gathered before any node is compiled, since compileNode asks for these ids when it decides
  // what to drop. A destination without a dot goes in whole and is refused later by
  // compileMappings.
  for (const MappingSpec& mapping : spec.mappings) context.mappedNodeIds.insert(mapping.dst.substr(0, mapping.dst.find('.')));
  Compiler compiler(*rack, context);
  for (std::size_t i = 0; i < spec.chain.size(); ++i)
    if (std::unique_ptr<Node> node = compiler.compileNode(spec.chain[i], indexPath("rack.chain", i)))
      rack->root().addChild(std::move(node));
  rack->setWet(spec.wet);
  rack->setOutputDb(spec.outputDb);
  rack->setTail(spec.tail);
  rack->setCeilingDb(spec.ceilingDb);
  rack->setMixLaw(spec.mixLaw);
  // Controls come before modulators, whose build takes the control bank, and both before the
  // mappings that name them.
  rack->controls().assign(spec.controls);
  std::vector<ModulatorSpec> modulators;
  for (const ModulatorEntry& entry : spec.modulators) modulators.push_back(entry.spec);
  rack->mappings().modulators().build(modulators, rack->controls());
  // The mappings are checked in this copy, so the spec the rack keeps holds the values actually in
  // use.
  auto copy = std::make_shared<PresetSpec>(spec);
  compiler.compileMappings(*copy);
  rack->setSpec(std::move(copy));
  return rack;
}

PresetParseResult tryParsePreset(const char* data, std::size_t size) {
  PresetParseResult result;
  try {
    result.spec = parsePresetSpec(data, size);
    // Reached only if parsing did not throw, so ok is never true beside a partial spec.
    result.ok = true;
  } catch (const std::exception& error) {
    capture(error, result.error, result.path, result.message);
  }
  return result;
}

// Success shows as a non-null rack; on failure the rack is null and the three texts tell why.
RackBuildResult buildRack(const PresetSpec& spec, const AssetResolver& resolver) {
  RackBuildResult result;
  try {
    result.rack = compileRack(spec, resolver);
  } catch (const std::exception& error) {
    result.rack.reset();
    capture(error, result.error, result.path, result.message);
  }
  return result;
}

// A parse failure is handed on in the same three fields that a build failure fills, so callers
// need not tell the stages apart.
RackBuildResult compilePreset(const char* data, std::size_t size, const AssetResolver& resolver) {
  PresetParseResult parsed = tryParsePreset(data, size);
  if (!parsed.ok) {
    RackBuildResult result;
    result.error = std::move(parsed.error);
    result.path = std::move(parsed.path);
    result.message = std::move(parsed.message);
    return result;
  }
  return buildRack(parsed.spec, resolver);
}

}  // namespace tso
