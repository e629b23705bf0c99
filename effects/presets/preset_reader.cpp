/*
 * Turns preset JSON into a PresetSpec in two stages: the text is bounded and parsed, then one
 * DocumentReader walks the tree and hands each value its document path, so that a fault can name
 * its place. The reader gathers node, control and source ids on the way, so the controls and the
 * rack have to be read before the modulators that are checked against them. Each modulator object
 * is written back to text and read by parseModulatorSpec, which callers can also use on its own.
 * The first fault throws, so a caller never receives a half-read spec.
 */
#include "effects/presets/preset_reader.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "effects/foundation/text/outside_text.h"
#include "effects/presets/json_text_guard.h"
#include "effects/presets/preset_error.h"
#include "effects/presets/preset_values.h"
#include "effects/rack/graph/branch_node.h"
#include "effects/rack/rack_params.h"

namespace tso {

namespace {

using detail::ParseError;
using detail::PresetError;

// Given as UTF-8 bytes and joined to the digits at run time. Written inside one literal, a digit
// straight after it would be taken as part of the last hex escape.
constexpr const char* kEnDash = "\xE2\x80\x93";

// The numbers in these tables are cast straight to the enums or stored as parameter values, so a
// changed number changes what a preset means even though its text stays valid.
constexpr EnumName kMixLaws[] = {{"linear", 0}, {"equalPower", 1}, {"dryPlusWet", 2}};
constexpr EnumName kTailModes[] = {{"cut", 0}, {"ringOut", 1}};
constexpr EnumName kRoles[] = {{"amount", 0}, {"time", 1},     {"color", 2},
                                                    {"feedback", 3}, {"bandKill", 4}, {"aux", 5}};
constexpr EnumName kPads[] = {{"x", 1}, {"y", 2}, {"none", 0}};
constexpr EnumName kChanges[] = {{"immediate", 0}, {"nextBeat", 1}, {"next16th", 2}};
constexpr EnumName kPolarities[] = {{"uni", 0}, {"bi", 1}};
constexpr EnumName kModulatorKinds[] = {
    {"beatLfo", 0}, {"lfo", 1}, {"pattern", 2}, {"ramp", 3}, {"drift", 4}};
constexpr EnumName kShapes[] = {
    {"sine", 0}, {"triangle", 1}, {"rampUp", 2}, {"rampDown", 3}, {"square", 4}};
constexpr EnumName kTriggers[] = {{"engage", 0}, {"controlRise", 1}, {"cycle", 2}};

// The value must already be known to be an object, because the pointer is not tested. A key whose
// value is null still counts as present and goes on to that key's own check.
bool has(const juce::var& object, const char* key) { return object.getDynamicObject()->hasProperty(key); }

// Returns a reference into the parsed tree, so the root has to stay alive while the result is in
// use. Callers ask has() first.
const juce::var& member(const juce::var& object, const char* key) {
  return object.getDynamicObject()->getProperty(key);
}

constexpr JsonMemberLimits kPresetMembers{kMaxPresetObjectMembers, kMaxPresetMemberNames};

// Parses outside JSON text; a parse failure throws "invalid JSON: " and JUCE's reason, path empty.
juce::var parseJson(const char* data, std::size_t size) {
  // The guard fills this string, and the parser is given this string rather than the caller's
  // bytes.
  std::string guarded;
  const JsonGuard guard = guardJsonText(std::string_view(data, size), guarded, kMaxJsonNesting, kPresetMembers);
  if (guard == JsonGuard::NotUtf8) throw PresetError("", "invalid JSON: not UTF-8 text");
  if (guard == JsonGuard::TooDeep)
    throw PresetError("", "invalid JSON: nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  if (guard == JsonGuard::TooManyMembers)
    throw PresetError("", "invalid JSON: an object holds more than " + std::to_string(kMaxPresetObjectMembers) +
                              " members");
  if (guard == JsonGuard::TooManyNames)
    throw PresetError("", "invalid JSON: more than " + std::to_string(kMaxPresetMemberNames) +
                              " different member names");
  juce::var parsed;
  const juce::Result result = juce::JSON::parse(tessaro::requireUtf8Text(guarded, "The preset"), parsed);
  if (result.failed()) throw PresetError("", "invalid JSON: " + toStdString(result.getErrorMessage()));
  return parsed;
}

// Made for one document: the counter and the id sets are never cleared, so a second read on the
// same object would report the first document's ids as duplicates.
class DocumentReader {
 public:
  PresetSpec read(const juce::var& root);

 private:
  void readControls(const juce::var& value, PresetSpec& spec);
  ControlSpec readControl(const juce::var& value, const std::string& path, int index);
  void readRack(const juce::var& value, PresetSpec& spec);
  NodeSpec readNode(const juce::var& value, const std::string& path, int depth);
  NodeSpec readBranch(const juce::var& value, const std::string& path, int depth, const std::string& defaultId,
                      bool band);
  void readNodeList(const juce::var& value, const std::string& path, int depth, std::vector<NodeSpec>& into);
  void readParams(const juce::var& value, const std::string& path, NodeSpec& node);
  void countNode(const std::string& path);
  void collectIds(const std::vector<NodeSpec>& list, const std::string& path);
  ModulatorEntry readModulator(const juce::var& value, const std::string& path);
  MappingSpec readMapping(const juce::var& value, const std::string& path);

  // Counts chains, modules, splits, parallels, bands and branches alike.
  std::size_t nodeCount_ = 0;
  // Filled by collectIds once the whole rack is read; empty until then.
  std::set<std::string> nodeIds_;
  // Kept sorted for the binary search in parseModulatorSpec.
  std::vector<std::string> controlIds_;
  // Control ids and the ids of the modulators read so far. Both share one set of names, so an id
  // points to one source.
  std::set<std::string> sourceIds_;
};

// The order of the steps matters: collectIds needs the finished chain, and the modulators need the
// node ids and the control ids. Mappings use none of this state.
PresetSpec DocumentReader::read(const juce::var& root) {
  if (!isJsonObject(root)) throw PresetError("preset", "expected an object");
  checkKeys(root, "", {"$schema", "format", "formatVersion", "id", "name", "category", "description", "tags",
                       "controls", "rack", "mappings", "modulators", "provenance"});
  PresetSpec spec;
  if (!has(root, "format")) throw PresetError("format", "expected \"tsofx.preset\"");
  if (readString(member(root, "format"), "format") != "tsofx.preset")
    throw PresetError("format", "expected \"tsofx.preset\"");
  if (!has(root, "formatVersion")) throw PresetError("formatVersion", "missing");
  const double version = readFiniteNumber(member(root, "formatVersion"), "formatVersion");
  // The comparison is exact: 1 and 1.0 pass, while 1.5 and 2 are both refused.
  if (version != 1.0)
    throw PresetError("formatVersion", "unsupported version " + formatNumber(version) + " (this engine reads 1)");
  if (has(root, "$schema")) spec.schema = readString(member(root, "$schema"), "$schema");
  // Any JSON value is accepted here. It is kept as one line of text and its contents are not
  // looked at.
  if (has(root, "provenance")) spec.provenance = toStdString(juce::JSON::toString(member(root, "provenance"), true));
  if (!has(root, "id")) throw PresetError("id", "missing");
  spec.id = readString(member(root, "id"), "id");
  if (spec.id.empty()) throw PresetError("id", "must not be empty");
  if (!has(root, "name")) throw PresetError("name", "missing");
  spec.name = readString(member(root, "name"), "name");
  if (has(root, "category")) spec.category = readString(member(root, "category"), "category");
  if (has(root, "description")) spec.description = readString(member(root, "description"), "description");
  if (has(root, "tags")) {
    const juce::Array<juce::var>& tags = readArray(member(root, "tags"), "tags");
    // The length is tested before the first element is read, as it is for modulators and mappings
    // below.
    if (std::size_t(tags.size()) > kMaxPresetTags)
      throw PresetError("tags", "at most " + std::to_string(kMaxPresetTags) + " tags");
    for (int k = 0; k < tags.size(); ++k) spec.tags.push_back(readString(tags[k], indexPath("tags", std::size_t(k))));
  }
  if (has(root, "controls")) readControls(member(root, "controls"), spec);
  if (!has(root, "rack")) throw PresetError("rack", "missing");
  readRack(member(root, "rack"), spec);
  // Runs after the complete rack is read, so a structural fault anywhere in the rack is reported
  // ahead of a duplicate id.
  collectIds(spec.chain, "rack.chain");

  for (const ControlSpec& control : spec.controls) controlIds_.push_back(control.id);
  std::sort(controlIds_.begin(), controlIds_.end());
  controlIds_.erase(std::unique(controlIds_.begin(), controlIds_.end()), controlIds_.end());
  // Put in before the modulators are read, so a modulator that takes a control's id fails as a
  // duplicate source.
  sourceIds_.insert(controlIds_.begin(), controlIds_.end());

  if (has(root, "modulators")) {
    const juce::Array<juce::var>& items = readArray(member(root, "modulators"), "modulators");
    if (std::size_t(items.size()) > kMaxPresetModulators)
      throw PresetError("modulators", "at most " + std::to_string(kMaxPresetModulators) + " modulators");
    for (int i = 0; i < items.size(); ++i)
      spec.modulators.push_back(readModulator(items[i], indexPath("modulators", std::size_t(i))));
  }
  if (has(root, "mappings")) {
    const juce::Array<juce::var>& items = readArray(member(root, "mappings"), "mappings");
    if (std::size_t(items.size()) > kMaxPresetMappings)
      throw PresetError("mappings", "at most " + std::to_string(kMaxPresetMappings) + " mappings");
    for (int i = 0; i < items.size(); ++i)
      spec.mappings.push_back(readMapping(items[i], indexPath("mappings", std::size_t(i))));
  }
  return spec;
}

// Keeps three rules across the list: no two controls share a slot, no two share an id, and at most
// one has the role 'amount'.
void DocumentReader::readControls(const juce::var& value, PresetSpec& spec) {
  const juce::Array<juce::var>& items = readArray(value, "controls");
  // Eight controls fill slots 0 to 7 exactly.
  if (items.size() > 8) throw PresetError("controls", "at most 8 controls");
  bool amountSeen = false;
  for (int j = 0; j < items.size(); ++j) {
    const std::string path = indexPath("controls", std::size_t(j));
    ControlSpec control = readControl(items[j], path, j);
    // A slot that was left out can clash as well. If the first control asks for slot 1 and the
    // second gives none, the second takes its index, 1, and is refused here.
    for (const ControlSpec& earlier : spec.controls) {
      if (earlier.slot == control.slot)
        throw PresetError(path + ".slot", "slot " + std::to_string(control.slot) + " is used twice");
    }
    // A loop of its own, so a slot clash with any earlier control is reported before an id clash.
    for (const ControlSpec& earlier : spec.controls) {
      if (earlier.id == control.id) throw PresetError(path + ".id", "duplicate control id " + singleQuoted(control.id));
    }
    if (control.role == ControlRole::Amount) {
      if (amountSeen) throw PresetError(path + ".role", "only one control may have the role 'amount'");
      amountSeen = true;
    }
    spec.controls.push_back(std::move(control));
  }
}

// The index is the control's place in the list and serves as its slot when none is given. Role and
// bipolar are read before default and glide, because the fallbacks of those two depend on them.
ControlSpec DocumentReader::readControl(const juce::var& value, const std::string& path, int index) {
  readObject(value, path);
  checkKeys(value, path, {"slot", "id", "label", "role", "pad", "bipolar", "default", "glideMs", "steps"});
  ControlSpec control;
  control.slot = index;
  if (has(value, "slot")) {
    const double slot = readNumberInRange(member(value, "slot"), path + ".slot", 0.0, 7.0);
    // The range check lets 2.5 through, so whole numbers need this second test before the cast
    // would cut off the fraction.
    if (!isWholeNumber(slot)) throw PresetError(path + ".slot", std::string("expected an integer 0") + kEnDash + "7");
    control.slot = std::int32_t(slot);
  }
  if (!has(value, "id")) throw PresetError(path, "missing 'id'");
  control.id = readId(member(value, "id"), path + ".id");
  control.label = has(value, "label") ? readString(member(value, "label"), path + ".label") : control.id;
  if (has(value, "role")) control.role = ControlRole(readEnum(member(value, "role"), path + ".role", kRoles));
  if (has(value, "pad")) control.pad = PadAxis(readEnum(member(value, "pad"), path + ".pad", kPads));
  if (has(value, "bipolar")) control.bipolar = readBool(member(value, "bipolar"), path + ".bipolar");
  // Control values run from 0 to 1 in both cases; a bipolar control therefore rests in the middle,
  // at 0.5, and the others at 0. A given default replaces this.
  control.defaultValue = control.bipolar ? 0.5f : 0.0f;
  if (has(value, "default")) control.defaultValue = float(readNumberInRange(member(value, "default"), path + ".default", 0.0, 1.0));
  // A control with the role 'time' gets no glide unless the preset asks for one; the other roles
  // start from 20 ms.
  control.glideMs = control.role == ControlRole::Time ? 0.0f : 20.0f;
  if (has(value, "glideMs")) control.glideMs = float(readNumberInRange(member(value, "glideMs"), path + ".glideMs", 0.0, 1000.0));
  if (has(value, "steps")) {
    const std::string stepsPath = path + ".steps";
    const juce::Array<juce::var>& steps = readArray(member(value, "steps"), stepsPath);
    for (int k = 0; k < steps.size(); ++k) {
      // Numbers are accepted as labels and turned into text; booleans, null, lists and objects are
      // refused.
      if (!steps[k].isString() && !isJsonNumber(steps[k]))
        throw PresetError(indexPath(stepsPath, std::size_t(k)), "expected a label");
      control.steps.push_back(valueLabel(steps[k]));
    }
  }
  return control;
}

// A key that is absent leaves the default held by PresetSpec. That includes 'chain', so a rack
// without one reads as an empty chain.
void DocumentReader::readRack(const juce::var& value, PresetSpec& spec) {
  readObject(value, "rack");
  checkKeys(value, "rack", {"wet", "outputDb", "tail", "guard", "mixLaw", "chain"});
  if (has(value, "wet")) spec.wet = float(readNumberInRange(member(value, "wet"), "rack.wet", 0.0, 1.0));
  // The value may be given as a number or in a text form; either way it ends as a number checked
  // against the rack parameter's own row.
  if (has(value, "outputDb"))
    spec.outputDb = checkParamValue(readPresetValue(member(value, "outputDb"), "rack.outputDb"), kRackOutputDbSpec,
                                    "rack.outputDb");
  if (has(value, "tail")) spec.tail = TailMode(readEnum(member(value, "tail"), "rack.tail", kTailModes));
  if (has(value, "mixLaw")) spec.mixLaw = MixLaw(readEnum(member(value, "mixLaw"), "rack.mixLaw", kMixLaws));
  if (has(value, "guard")) {
    const juce::var& guard = readObject(member(value, "guard"), "rack.guard");
    checkKeys(guard, "rack.guard", {"ceilingDb"});
    if (has(guard, "ceilingDb"))
      spec.ceilingDb = float(readNumberInRange(member(guard, "ceilingDb"), "rack.guard.ceilingDb", -1.0, 0.0));
  }
  // Nodes directly in the rack's chain have depth 0.
  if (has(value, "chain")) readNodeList(member(value, "chain"), "rack.chain", 0, spec.chain);
}

// Siblings share one depth; the caller has already added the step down.
void DocumentReader::readNodeList(const juce::var& value, const std::string& path, int depth,
                                  std::vector<NodeSpec>& into) {
  const juce::Array<juce::var>& items = readArray(value, path);
  for (int k = 0; k < items.size(); ++k) into.push_back(readNode(items[k], indexPath(path, std::size_t(k)), depth));
}

void DocumentReader::countNode(const std::string& path) {
  // Counts first and compares afterwards: the 256th node passes and the 257th throws.
  if (++nodeCount_ > kMaxPresetNodes) throw PresetError(path, "at most " + std::to_string(kMaxPresetNodes) + " nodes");
}

// Reads one node and, through readNodeList and readBranch, everything below it. A type other than
// chain, split or parallel is taken as a module type without being looked up, so an unknown module
// name gets through here.
NodeSpec DocumentReader::readNode(const juce::var& value, const std::string& path, int depth) {
  readObject(value, path);
  checkKeys(value, path, {"id", "type", "params", "asset", "wet", "mixLaw", "nodes", "bands", "branches"});
  // Counted before the children are read, so an oversized tree stops at the node that passes the
  // limit instead of after the whole walk.
  countNode(path);
  NodeSpec node;
  if (!has(value, "id")) throw PresetError(path, "missing 'id'");
  node.id = readId(member(value, "id"), path + ".id");
  if (!has(value, "type"))
    throw PresetError(path, "missing 'type' (\"chain\", \"split\", \"parallel\" or a module type such as \"tso.trim\")");
  node.type = readString(member(value, "type"), path + ".type");
  if (has(value, "wet")) node.wet = float(readNumberInRange(member(value, "wet"), path + ".wet", 0.0, 1.0));
  if (has(value, "mixLaw")) node.mixLaw = MixLaw(readEnum(member(value, "mixLaw"), path + ".mixLaw", kMixLaws));
  // These two types are given by this reader alone, to the entries of a split or a parallel.
  if (node.type == "band" || node.type == "branch")
    throw PresetError(path + ".type",
                      singleQuoted(node.type) + " is only valid inside a split's 'bands' or a parallel's 'branches'");
  // Depths 0 to 7 pass. A chain's children lie one level deeper, but nodes inside a band or branch
  // lie two deeper, since the band takes a level itself. Four splits nested in one another sit at
  // depths 0, 2, 4 and 6, so a node inside the innermost would be at 8 and is refused.
  if (depth >= 8) throw PresetError(path, "nodes are nested too deeply");

  const bool isChain = node.type == "chain";
  const bool isSplit = node.type == "split";
  const bool isParallel = node.type == "parallel";
  if (isSplit || isParallel) {
    const char* own = isSplit ? "bands" : "branches";
    const char* other = isSplit ? "branches" : "bands";
    const std::string kind = isSplit ? "a split has 'bands'" : "a parallel has 'branches'";
    if (has(value, "nodes")) throw PresetError(path + ".nodes", kind + ", each with its own 'nodes'");
    if (has(value, other)) throw PresetError(path + "." + other, kind);
    // A split may have params; they are read further down, together with those of modules.
    if (isParallel && has(value, "params"))
      throw PresetError(path + ".params", "a parallel node has no params (only wet and mixLaw)");
    if (!has(value, own)) throw PresetError(path, std::string("missing '") + own + "'");
    const std::string listPath = path + "." + own;
    const juce::var& list = member(value, own);
    // A plain number is shorthand for that many empty bands with default settings.
    if (isSplit && isJsonNumber(list)) {
      const double count = readNumberInRange(list, listPath, 1.0, 5.0);
      if (!isWholeNumber(count))
        throw PresetError(listPath, std::string("expected 1") + kEnDash + "5 bands (a count or an array of bands)");
      // A split with id "s" and a count of 3 gets s_band1, s_band2 and s_band3. Each one counts as
      // a node, so this split costs four of the allowed nodes.
      for (int i = 1; i <= int(count); ++i) {
        countNode(listPath);
        NodeSpec band;
        band.id = node.id + "_band" + std::to_string(i);
        band.type = "band";
        node.branches.push_back(std::move(band));
      }
    } else {
      const juce::Array<juce::var>& items = readArray(list, listPath);
      const int lowest = isSplit ? 1 : 2;
      const int highest = isSplit ? 5 : 3;
      if (items.size() < lowest || items.size() > highest)
        throw PresetError(listPath, isSplit ? std::string("expected 1") + kEnDash + "5 bands (or a band count)"
                                            : std::string("expected 2") + kEnDash + "3 branches");
      for (int i = 0; i < items.size(); ++i) {
        // Names count from 1 while paths use the index, so the second branch of "p" is p_branch2
        // at index 1. A made-up id can equal one written in the preset; collectIds finds that
        // later.
        const std::string defaultId = node.id + (isSplit ? "_band" : "_branch") + std::to_string(i + 1);
        node.branches.push_back(readBranch(items[i], indexPath(listPath, std::size_t(i)), depth + 1, defaultId, isSplit));
      }
    }
  } else {
    if (has(value, "bands")) throw PresetError(path + ".bands", "only a split node has 'bands'");
    if (has(value, "branches")) throw PresetError(path + ".branches", "only a parallel node has 'branches'");
  }

  if (has(value, "asset")) {
    if (isChain || isSplit || isParallel) throw PresetError(path + ".asset", "only a module node takes an asset");
    // Only the name is stored; nothing is loaded or resolved at this point.
    node.asset = readString(member(value, "asset"), path + ".asset");
    if (node.asset.empty()) throw PresetError(path + ".asset", "must not be empty");
  }
  if (isChain) {
    if (has(value, "params")) throw PresetError(path + ".params", "a chain has no params (only wet and mixLaw)");
    if (has(value, "nodes")) readNodeList(member(value, "nodes"), path + ".nodes", depth + 1, node.nodes);
  } else if (!isParallel) {
    if (has(value, "nodes")) throw PresetError(path + ".nodes", "only a chain node has child nodes");
    if (has(value, "params")) readParams(member(value, "params"), path + ".params", node);
  }
  return node;
}

// Parameter names are not compared with any module's list here, and the numbers are stored without
// a range check against the module.
void DocumentReader::readParams(const juce::var& value, const std::string& path, NodeSpec& node) {
  readObject(value, path);
  for (const juce::NamedValueSet::NamedValue& param : value.getDynamicObject()->getProperties()) {
    const std::string name = toStdString(param.name.toString());
    const double x = readPresetValue(param.value, path + "." + name);
    node.params.push_back({name, float(x)});
    // Only values not written as plain numbers get an entry here, so paramTexts can be shorter
    // than params and has to be matched by name, not by index. With one number followed by one
    // text value, params holds two entries and paramTexts holds just the second name.
    if (!isJsonNumber(param.value)) node.paramTexts.push_back({name, sourceText(param.value)});
  }
}

// Reads one entry of a split's 'bands' or a parallel's 'branches'. The type comes from the list it
// stands in, since 'type' is not among its keys. The depth limit is not tested here but at the
// nodes inside.
NodeSpec DocumentReader::readBranch(const juce::var& value, const std::string& path, int depth,
                                    const std::string& defaultId, bool band) {
  readObject(value, path);
  checkKeys(value, path, {"id", "level", "pan", "wet", "mixLaw", "nodes"});
  countNode(path);
  NodeSpec node;
  node.type = band ? "band" : "branch";
  node.id = has(value, "id") ? readId(member(value, "id"), path + ".id") : defaultId;
  if (has(value, "level"))
    node.level = checkParamValue(readPresetValue(member(value, "level"), path + ".level"), BranchNode::levelSpec(),
                                 path + ".level");
  if (has(value, "pan")) node.pan = float(readNumberInRange(member(value, "pan"), path + ".pan", -1.0, 1.0));
  if (has(value, "wet")) node.wet = float(readNumberInRange(member(value, "wet"), path + ".wet", 0.0, 1.0));
  if (has(value, "mixLaw")) node.mixLaw = MixLaw(readEnum(member(value, "mixLaw"), path + ".mixLaw", kMixLaws));
  if (has(value, "nodes")) readNodeList(member(value, "nodes"), path + ".nodes", depth + 1, node.nodes);
  return node;
}

// Walks the finished tree parent first and rebuilds the paths used while reading. One set serves
// all levels, so an id must be unique in the whole rack, not just among its siblings.
void DocumentReader::collectIds(const std::vector<NodeSpec>& list, const std::string& path) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const NodeSpec& node = list[i];
    const std::string itemPath = indexPath(path, i);
    if (node.id == "rack") throw PresetError(itemPath + ".id", "'rack' is reserved");
    if (!nodeIds_.insert(node.id).second) throw PresetError(itemPath + ".id", "duplicate node id " + singleQuoted(node.id));
    collectIds(node.nodes, itemPath + ".nodes");
    // The list is empty for nodes other than splits and parallels, so the path chosen for them is
    // never used.
    collectIds(node.branches, itemPath + (node.type == "split" ? ".bands" : ".branches"));
  }
}

// Checks what concerns the whole document, namely that the id is free, and leaves the modulator's
// own fields to parseModulatorSpec. An unknown type or key is therefore found there and not here.
ModulatorEntry DocumentReader::readModulator(const juce::var& value, const std::string& path) {
  readObject(value, path);
  if (!has(value, "id") || !has(value, "type")) throw PresetError(path, "a modulator needs 'id' and 'type'");
  ModulatorEntry entry;
  entry.id = readId(member(value, "id"), path + ".id");
  entry.type = readString(member(value, "type"), path + ".type");
  if (!sourceIds_.insert(entry.id).second)
    throw PresetError(path + ".id", "duplicate source id " + singleQuoted(entry.id));
  // The id must differ from node ids too, and 'rack' is refused for modulators as it is for nodes.
  if (entry.id == "rack" || nodeIds_.count(entry.id) != 0)
    throw PresetError(path + ".id", singleQuoted(entry.id) + " is already a node id");
  // parseModulatorSpec takes text, so the parsed object is written out again. The same text stays
  // in the entry beside the spec read from it.
  entry.source = toStdString(juce::JSON::toString(value, true));
  entry.spec = parseModulatorSpec(entry.source, path, controlIds_);
  return entry;
}

// Checks a mapping by itself only. Whether 'src' names a known source and 'dst' an existing target
// is not looked up here.
MappingSpec DocumentReader::readMapping(const juce::var& value, const std::string& path) {
  readObject(value, path);
  checkKeys(value, path, {"src", "dst", "zone", "to", "delta", "steps", "curve", "hysteresis", "change", "polarity"});
  if (!has(value, "src") || !has(value, "dst")) throw PresetError(path, "a mapping needs 'src' and 'dst'");
  MappingSpec mapping;
  mapping.src = readId(member(value, "src"), path + ".src");
  mapping.dst = readString(member(value, "dst"), path + ".dst");
  // Counts the forms present: none gives 0, and 'to' together with 'steps' gives 2; both are
  // refused, so the branches below never have to choose between two.
  const int forms = int(has(value, "to")) + int(has(value, "delta")) + int(has(value, "steps"));
  if (forms != 1) throw PresetError(path, "a mapping needs exactly one of 'to', 'delta' or 'steps'");
  if (has(value, "to")) {
    mapping.mode = MappingMode::To;
    mapping.value = float(readPresetValue(member(value, "to"), path + ".to"));
    // The text is kept beside the number, as the number alone no longer shows how the value was
    // written.
    mapping.toText = sourceText(member(value, "to"));
  } else if (has(value, "delta")) {
    mapping.mode = MappingMode::Delta;
    // A delta has to be a plain number, with no text form as 'to' has.
    mapping.value = float(readFiniteNumber(member(value, "delta"), path + ".delta"));
  } else {
    mapping.mode = MappingMode::Steps;
    const std::string stepsPath = path + ".steps";
    const juce::Array<juce::var>& steps = readArray(member(value, "steps"), stepsPath);
    if (steps.size() < 1 || steps.size() > 64)
      throw PresetError(stepsPath, std::string("expected 1") + kEnDash + "64 step values");
    // Each step adds to all three lists, so one index gives the value, label and text of the same
    // step.
    for (int k = 0; k < steps.size(); ++k) {
      mapping.stepValues.push_back(float(readPresetValue(steps[k], indexPath(stepsPath, std::size_t(k)))));
      mapping.stepLabels.push_back(valueLabel(steps[k]));
      mapping.stepTexts.push_back(sourceText(steps[k]));
    }
  }
  if (has(value, "zone")) {
    const auto [start, end] = readZone(member(value, "zone"), path + ".zone");
    mapping.zoneStart = start;
    mapping.zoneEnd = end;
  }
  if (has(value, "curve")) mapping.curve = readCurve(member(value, "curve"), path + ".curve");
  if (has(value, "hysteresis"))
    mapping.hysteresis = float(readNumberInRange(member(value, "hysteresis"), path + ".hysteresis", 0.0, 0.05));
  if (has(value, "change")) mapping.change = ChangeMode(readEnum(member(value, "change"), path + ".change", kChanges));
  if (has(value, "polarity")) mapping.polarity = readEnum(member(value, "polarity"), path + ".polarity", kPolarities) == 1;
  return mapping;
}

// The keys a modulator of each kind takes besides its parameters.
std::vector<std::string> extraKeys(ModulatorKind kind) {
  if (kind == ModulatorKind::Pattern) return {"steps", "ties"};
  if (kind == ModulatorKind::Ramp) return {"curve", "trigger"};
  return {};
}

// Gives null when the kind has no parameter of that name. Callers that use the result untested
// rely on the name having been checked already or on a fixed row of the ramp.
const ParamSpec* findRow(ModulatorKind kind, std::string_view name) {
  for (const ParamSpec& row : modulatorParams(kind))
    if (row.id == name) return &row;
  return nullptr;
}

}  // namespace

PresetSpec parsePresetSpec(const char* data, std::size_t size) {
  // The reader works with references into this tree, so it is held here until read() has returned.
  const juce::var root = parseJson(data, size);
  DocumentReader reader;
  return reader.read(root);
}

// Works in passes: the keys are checked, then the parameters are read by their rows, and last come
// the parts that belong to a single kind. The path serves only the error texts. The control ids
// are needed only by a ramp with a controlRise trigger.
ModulatorSpec parseModulatorSpec(const std::string& text, const std::string& path,
                                 const std::vector<std::string>& controlIds) {
  juce::var root;
  std::string guarded;
  // Whatever goes wrong up to this point, be it the guard, the parser or a root that is no object,
  // gives the same message. The tests run in this order because the parser needs the string the
  // guard fills.
  if (guardJsonText(text, guarded, kMaxJsonNesting, kPresetMembers) != JsonGuard::Ok ||
      juce::JSON::parse(tessaro::requireUtf8Text(guarded, "The preset"), root).failed() ||
      !isJsonObject(root))
    throw ParseError(path, "expected an object");
  if (!has(root, "id") || !has(root, "type")) throw ParseError(path, "a modulator needs 'id' and 'type'");
  const ValueFamily family = ValueFamily::Modulator;
  ModulatorSpec spec;
  spec.id = readString(member(root, "id"), path + ".id", family);
  spec.kind = ModulatorKind(readEnum(member(root, "type"), path + ".type", kModulatorKinds, family));
  const std::string_view kindName = modulatorKindName(spec.kind);
  const std::vector<std::string> extras = extraKeys(spec.kind);
  auto isExtra = [&](const std::string& key) {
    return key == "id" || key == "type" || std::find(extras.begin(), extras.end(), key) != extras.end();
  };

  const juce::NamedValueSet& members = root.getDynamicObject()->getProperties();
  // All keys are checked before any value is read. An unknown key is thus reported ahead of a bad
  // value, even one that stands earlier in the object, and the next loop can use findRow without
  // testing for null.
  for (const juce::NamedValueSet::NamedValue& item : members) {
    const std::string key = toStdString(item.name.toString());
    if (isExtra(key) || findRow(spec.kind, key) != nullptr) continue;
    std::vector<std::string> allowed = extras;
    for (const ParamSpec& row : modulatorParams(spec.kind)) allowed.emplace_back(row.id);
    throw ParseError(path + "." + key,
                     "unknown field for a " + std::string(kindName) + " (allowed: " + joinNames(allowed) + ")");
  }
  for (const juce::NamedValueSet::NamedValue& item : members) {
    const std::string key = toStdString(item.name.toString());
    if (isExtra(key)) continue;
    const ParamSpec& row = *findRow(spec.kind, key);
    const std::string keyPath = path + "." + key;
    float value = 0.0f;
    // Parameters are stored as floats, so names and booleans become numbers: "triangle" is stored
    // as 1, "bi" as 1 and false as 0.
    if (key == "shape") {
      value = float(readEnum(item.value, keyPath, kShapes, family));
    } else if (key == "polarity") {
      value = float(readEnum(item.value, keyPath, kPolarities, family));
    } else if (key == "anticipate" || key == "hold") {
      value = readBool(item.value, keyPath, family) ? 1.0f : 0.0f;
    } else if (key == "seed") {
      const double seed = readModulatorValue(item.value, keyPath);
      // Tested on the double, before the value is narrowed. As a float, 16777216.5 would become
      // 16777216 and look whole.
      if (!isWholeNumber(seed)) throw ParseError(keyPath, "expected an integer");
      value = checkParamValue(seed, row, keyPath, family);
    } else {
      value = checkParamValue(readModulatorValue(item.value, keyPath), row, keyPath, family);
    }
    // Only keys present in the text get an entry. A parameter that was left out is simply missing
    // from the list, with no default filled in.
    spec.params.push_back({key, value});
  }

  if (spec.kind == ModulatorKind::Drift) {
    const bool hz = has(root, "hz");
    const bool cycle = has(root, "cycleBeats");
    if (hz && cycle) throw ParseError(path, "a drift takes 'hz' or 'cycleBeats', not both");
    // A drift given in 'hz' also carries an explicit cycleBeats of 0, written directly without the
    // row's range check. Readers of the spec then find both entries and not an absent cycleBeats.
    if (hz) spec.params.push_back({"cycleBeats", 0.0f});
  }
  if (spec.kind == ModulatorKind::Pattern) {
    if (!has(root, "steps")) throw ParseError(path, "a pattern needs 'steps'");
    StepPattern pattern = readStepLevels(member(root, "steps"), path + ".steps");
    spec.levels = std::move(pattern.levels);
    spec.ties = std::move(pattern.ties);
    // Makes one tie flag for each level, adding false where flags are missing. It has to count
    // spec.levels, because the pattern's own list was moved from, and it must come before
    // readTies, which is handed this vector.
    spec.ties.resize(spec.levels.size(), false);
    if (has(root, "ties")) readTies(member(root, "ties"), path + ".ties", spec.ties);
  }
  if (spec.kind == ModulatorKind::Ramp) {
    if (has(root, "curve")) spec.curve = readModulatorCurve(member(root, "curve"), path + ".curve");
    if (has(root, "trigger")) {
      const std::string t = path + ".trigger";
      const juce::var& trigger = member(root, "trigger");
      if (trigger.isString()) {
        // The short string form exists for "engage" only; "cycle" or "controlRise" written as a
        // bare string is refused even though both are valid types in an object.
        if (trigger.toString() != "engage")
          throw ParseError(t, "expected \"engage\", {\"type\": \"controlRise\", \"control\": <id>, \"above\": 0.5} or "
                              "{\"type\": \"cycle\", \"beats\": 4}");
        spec.trigger = TriggerKind::Engage;
      } else {
        if (!isJsonObject(trigger) || !has(trigger, "type"))
          throw ParseError(t, "expected \"engage\" or an object with 'type'");
        // The object form accepts "engage" as well, but then with no key besides 'type'.
        spec.trigger = TriggerKind(readEnum(member(trigger, "type"), t + ".type", kTriggers, family));
        for (const juce::NamedValueSet::NamedValue& item : trigger.getDynamicObject()->getProperties()) {
          const std::string key = toStdString(item.name.toString());
          // Which keys are allowed depends on the type just read, so 'above' on a cycle trigger is
          // an error and is not silently ignored.
          const bool known = key == "type" ||
                             (spec.trigger == TriggerKind::ControlRise && (key == "control" || key == "above")) ||
                             (spec.trigger == TriggerKind::Cycle && key == "beats");
          if (!known) throw ParseError(t + "." + key, "unknown field for this trigger");
        }
        if (spec.trigger == TriggerKind::ControlRise) {
          if (!has(trigger, "control")) throw ParseError(t, "a controlRise trigger needs 'control'");
          // The control has to be in the given list already, which is why a preset's controls are
          // read before its modulators.
          spec.triggerControl = readString(member(trigger, "control"), t + ".control", family);
          if (!std::binary_search(controlIds.begin(), controlIds.end(), spec.triggerControl) &&
              std::find(controlIds.begin(), controlIds.end(), spec.triggerControl) == controlIds.end())
            throw ParseError(t + ".control", "no control " + singleQuoted(spec.triggerControl));
          if (has(trigger, "above")) {
            const std::string abovePath = t + ".above";
            // The threshold is checked against the ramp's own row and joins the ordinary
            // parameters under the name 'above'.
            spec.params.push_back({"above", checkParamValue(readModulatorValue(member(trigger, "above"), abovePath),
                                                            *findRow(ModulatorKind::Ramp, "above"), abovePath, family)});
          }
        } else if (spec.trigger == TriggerKind::Cycle && has(trigger, "beats")) {
          const std::string beatsPath = t + ".beats";
          // 'beats' and 'cycleBeats' set the same parameter, so giving both would leave two
          // entries with one name.
          if (has(root, "cycleBeats"))
            throw ParseError(beatsPath, "give the cycle as 'cycleBeats' or as trigger 'beats', not both");
          // Stored under the ramp's parameter name: a cycle trigger with 4 beats adds cycleBeats
          // 4. Without 'beats', the ramp's own 'cycleBeats' entry stands, if there is one.
          spec.params.push_back({"cycleBeats", checkParamValue(readModulatorValue(member(trigger, "beats"), beatsPath),
                                                               *findRow(ModulatorKind::Ramp, "cycleBeats"), beatsPath,
                                                               family)});
        }
      }
    }
  }
  return spec;
}

}  // namespace tso
