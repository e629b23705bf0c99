/*
 * Builds the JSON text of a preset from a PresetSpec and brings such a spec up to date with a live
 * rack. Rack::presetText runs the whole path: snapshotPresetSpec copies the rack's spec and puts
 * the current values in, presetSpecToJson builds the tree, and writePresetText lays it out. A
 * parameter with a stored source text is written as that text, so setParamValue has to drop the
 * text when it changes the value. Modulators start from their stored JSON source, and settings
 * that differ from it are patched in. Many fields are left out while they hold their default, so
 * these conditions must agree with the defaults used for reading.
 */
#include "effects/presets/preset_writer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/foundation/text/outside_text.h"
#include "effects/modules/module_registry.h"
#include "effects/presets/json_text_guard.h"
#include "effects/presets/preset_reader.h"
#include "effects/rack/graph/module_node.h"
#include "effects/rack/rack.h"

namespace tso {

namespace {

// This sets the order of output, not which keys are allowed: varToJson writes keys missing from
// this list after the listed ones.
constexpr std::string_view kModulatorKeyOrder[] = {
    "id", "type", "shape", "cycleBeats", "hz", "durationBeats", "durationMs", "steps", "ties", "stepBeats",
    "swing", "phase", "pw", "skew", "fold", "riseMs", "fallMs", "bodyDb", "tailMs", "duty", "anticipate",
    "smooth", "seed", "smoothMs", "curve", "trigger", "hold", "depth", "polarity"};
constexpr std::string_view kTriggerKeyOrder[] = {"type", "control", "above", "beats"};
constexpr std::string_view kSplitOrder[] = {"split1", "split2", "split3", "split4"};
// The position is the numeric value of the "shape" setting, so modulatorJson can index the table
// with the rounded setting. A longer table also needs the clamp there raised.
constexpr const char* kShapeNames[] = {"sine", "triangle", "rampUp", "rampDown", "square"};

const char* roleName(ControlRole role) {
  switch (role) {
    case ControlRole::Amount: return "amount";
    case ControlRole::Time: return "time";
    case ControlRole::Color: return "color";
    case ControlRole::Feedback: return "feedback";
    case ControlRole::BandKill: return "bandKill";
    default: return "aux";
  }
}

const char* padName(PadAxis pad) {
  if (pad == PadAxis::X) return "x";
  if (pad == PadAxis::Y) return "y";
  return "none";
}

const char* changeName(ChangeMode change) {
  if (change == ChangeMode::NextBeat) return "nextBeat";
  if (change == ChangeMode::Next16th) return "next16th";
  return "immediate";
}

JsonValue decibels(float db) { return db <= -60.0f ? JsonValue::string("-inf") : JsonValue::number(db); }

// A value with its source notation: the text it was written as, else the string "-inf" or the float.
JsonValue notated(float value, const std::string& source) {
  // The source text wins over the value without a comparison, so a text left behind after a change
  // of value would write the old value.
  if (!source.empty()) return JsonValue::raw(source);
  // JSON has no infinite number, so this value needs the string form.
  if (value == -std::numeric_limits<float>::infinity()) return JsonValue::string("-inf");
  return JsonValue::number(value);
}

JsonValue curveJson(const Curve& curve) {
  switch (curve.kind) {
    case CurveKind::Exp: return JsonValue::string("exp");
    case CurveKind::Log: return JsonValue::string("log");
    case CurveKind::SCurve: return JsonValue::string("sCurve");
    case CurveKind::Pow: {
      // The object form reads back only inside [0.01, 100]; the "pow(x)" text takes any positive
      // exponent in plain decimal digits.
      const std::string text = formatFloat(curve.exponent);
      // The limits are tested on the number the text reads back as, because readCurve compares
      // that one. The float 0.01f is about 0.0099999998 as a double and would fail a direct test
      // against 0.01.
      double written = 0.0;
      std::from_chars(text.data(), text.data() + text.size(), written);
      if (written >= 0.01 && written <= 100.0) {
        JsonValue object = JsonValue::object();
        object.add("pow", JsonValue::number(curve.exponent));
        return object;
      }
      char digits[128];
      // Fixed notation keeps an exponent out of the text, which readCurve would refuse inside
      // "pow(...)". An exponent of 250 becomes "pow(250)". The buffer has room for the longest
      // fixed form of a float, so the error code is not read.
      const auto end = std::to_chars(digits, digits + sizeof digits, curve.exponent, std::chars_format::fixed).ptr;
      return JsonValue::string("pow(" + std::string(digits, end) + ")");
    }
    case CurveKind::Table: {
      JsonValue points = JsonValue::array();
      for (const CurvePoint& point : curve.points) {
        JsonValue pair = JsonValue::array();
        pair.push(JsonValue::number(point.x));
        pair.push(JsonValue::number(point.y));
        points.push(std::move(pair));
      }
      JsonValue object = JsonValue::object();
      object.add("table", std::move(points));
      return object;
    }
    default:
      // Null stands for the linear curve, and mappingJson leaves the key out when it gets it.
      return JsonValue::null();
  }
}

// The pointer leads into node.paramTexts and is valid until that vector changes. Null means that
// the value was written as a plain number.
const std::string* sourceOf(const NodeSpec& node, const std::string& name) {
  for (const ParamText& text : node.paramTexts)
    if (text.name == name) return &text.text;
  return nullptr;
}

// Writes parameters in the order their module declares them, whatever order the spec holds. With
// the declared order a, b and the stored items b, x, a, the output runs a, b, x.
JsonValue paramsJson(const NodeSpec& node) {
  std::vector<std::string> order;
  if (node.type == "split") {
    order.assign(std::begin(kSplitOrder), std::end(kSplitOrder));
  } else if (std::unique_ptr<Module> module = createModule(node.type)) {
    for (const ParamSpec& row : module->params()) order.emplace_back(row.id);
  }
  JsonValue params = JsonValue::object();
  // The flags let the last loop pick up what the ordered pass left: names that are not declared,
  // and further items with a name already written.
  std::vector<bool> written(node.params.size(), false);
  auto write = [&](std::size_t i) {
    const std::string* source = sourceOf(node, node.params[i].name);
    params.add(node.params[i].name, notated(node.params[i].value, source != nullptr ? *source : std::string()));
    written[i] = true;
  };
  for (const std::string& name : order)
    for (std::size_t i = 0; i < node.params.size(); ++i)
      if (!written[i] && node.params[i].name == name) {
        write(i);
        break;
      }
  for (std::size_t i = 0; i < node.params.size(); ++i)
    if (!written[i]) write(i);
  return params;
}

// Nodes hold branches and branches hold nodes, so nodeJson and branchJson call each other through
// nodeList and one has to be declared ahead.
JsonValue nodeJson(const NodeSpec& node);

JsonValue nodeList(const std::vector<NodeSpec>& nodes, JsonValue (*convert)(const NodeSpec&)) {
  JsonValue list = JsonValue::array();
  for (const NodeSpec& node : nodes) list.push(convert(node));
  return list;
}

// A branch has no type or parameter object; its level and pan are written as direct members. An
// empty node list is left out here, whereas a chain node writes its list even when it is empty.
JsonValue branchJson(const NodeSpec& branch) {
  JsonValue object = JsonValue::object();
  object.add("id", JsonValue::string(branch.id));
  if (branch.level != 0.0f) object.add("level", decibels(branch.level));
  if (branch.pan != 0.0f) object.add("pan", JsonValue::number(branch.pan));
  if (branch.wet != 1.0f) object.add("wet", JsonValue::number(branch.wet));
  if (branch.mixLaw != MixLaw::Linear) object.add("mixLaw", JsonValue::string(std::string(mixLawName(branch.mixLaw))));
  if (!branch.nodes.empty()) object.add("nodes", nodeList(branch.nodes, nodeJson));
  return object;
}

JsonValue nodeJson(const NodeSpec& node) {
  JsonValue object = JsonValue::object();
  object.add("id", JsonValue::string(node.id));
  object.add("type", JsonValue::string(node.type));
  if (!node.params.empty() && node.type != "chain" && node.type != "parallel") object.add("params", paramsJson(node));
  if (node.wet != 1.0f) object.add("wet", JsonValue::number(node.wet));
  if (node.mixLaw != MixLaw::Linear) object.add("mixLaw", JsonValue::string(std::string(mixLawName(node.mixLaw))));
  // Bands and parallel branches share the field node.branches, and the type alone decides the key
  // they are written under.
  if (node.type == "split") object.add("bands", nodeList(node.branches, branchJson));
  if (node.type == "parallel") object.add("branches", nodeList(node.branches, branchJson));
  if (node.type == "chain") object.add("nodes", nodeList(node.nodes, nodeJson));
  if (!node.asset.empty()) object.add("asset", JsonValue::string(node.asset));
  return object;
}

JsonValue controlJson(const ControlSpec& control) {
  JsonValue object = JsonValue::object();
  object.add("slot", JsonValue::integer(control.slot));
  object.add("id", JsonValue::string(control.id));
  if (control.label != control.id) object.add("label", JsonValue::string(control.label));
  if (control.role != ControlRole::Aux) object.add("role", JsonValue::string(roleName(control.role)));
  if (control.pad != PadAxis::None) object.add("pad", JsonValue::string(padName(control.pad)));
  if (control.bipolar) object.add("bipolar", JsonValue::boolean(true));
  // The default that may be left out depends on the control: 0.5, the middle, for a bipolar one
  // and 0 for others. A bipolar control at 0 therefore has its "default" written.
  if (control.defaultValue != (control.bipolar ? 0.5f : 0.0f)) object.add("default", JsonValue::number(control.defaultValue));
  // A Time control is taken to have no glide by default, so 20 ms is written for it and left out
  // for the other roles.
  if (control.glideMs != (control.role == ControlRole::Time ? 0.0f : 20.0f))
    object.add("glideMs", JsonValue::number(control.glideMs));
  if (!control.steps.empty()) {
    JsonValue steps = JsonValue::array();
    for (const std::string& label : control.steps) steps.push(JsonValue::string(label));
    object.add("steps", std::move(steps));
  }
  return object;
}

JsonValue mappingJson(const MappingSpec& mapping) {
  JsonValue object = JsonValue::object();
  object.add("src", JsonValue::string(mapping.src));
  object.add("dst", JsonValue::string(mapping.dst));
  // The zone is a pair, so both ends are written as soon as one differs from the full range: 0 to
  // 0.5 gives [0, 0.5].
  if (mapping.zoneStart != 0.0f || mapping.zoneEnd != 1.0f) {
    JsonValue zone = JsonValue::array();
    zone.push(JsonValue::number(mapping.zoneStart));
    zone.push(JsonValue::number(mapping.zoneEnd));
    object.add("zone", std::move(zone));
  }
  if (mapping.mode == MappingMode::To) object.add("to", notated(mapping.value, mapping.toText));
  if (mapping.mode == MappingMode::Delta) object.add("delta", JsonValue::number(mapping.value));
  if (mapping.mode == MappingMode::Steps) {
    JsonValue steps = JsonValue::array();
    // stepTexts may be shorter than stepValues; steps beyond its end are written from their
    // values.
    for (std::size_t j = 0; j < mapping.stepValues.size(); ++j)
      steps.push(notated(mapping.stepValues[j], j < mapping.stepTexts.size() ? mapping.stepTexts[j] : std::string()));
    object.add("steps", std::move(steps));
  }
  if (JsonValue curve = curveJson(mapping.curve); curve.kind != JsonValue::Kind::Null) object.add("curve", std::move(curve));
  if (mapping.polarity) object.add("polarity", JsonValue::string("bi"));
  // Hysteresis and change are written for stepped mappings alone; in the other modes a value set
  // there is dropped from the output.
  if (mapping.mode == MappingMode::Steps) {
    if (mapping.hysteresis != 0.02f) object.add("hysteresis", JsonValue::number(mapping.hysteresis));
    if (mapping.change != ChangeMode::Immediate) object.add("change", JsonValue::string(changeName(mapping.change)));
  }
  return object;
}

// Reads a stored JSON fragment; only an object or an array reads.
juce::var readFragment(const std::string& text) {
  std::string guarded;
  juce::var value;
  // A refused or unparsable fragment gives an empty var instead of an error. The callers test for
  // an object or array and so leave the fragment out or replace it.
  if (guardJsonText(text, guarded) != JsonGuard::Ok) return {};
  if (juce::JSON::parse(tessaro::requireUtf8Text(guarded, "The preset"), value).failed()) return {};
  return value;
}

// The last of several equal names wins. Null tells an absent setting from one that is set to 0,
// and the pointer leads into params, so it is valid until that vector changes.
const float* lastSetting(const std::vector<ParamSetting>& params, std::string_view name) {
  const float* found = nullptr;
  for (const ParamSetting& setting : params)
    if (setting.name == name) found = &setting.value;
  return found;
}

juce::var numberVar(float value) {
  double number = 0.0;
  const std::string text = formatFloat(value);
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// Keeps the modulator as its source has it and touches just the settings whose current value
// differs from what that source reads as. Keys and notations that nobody changed therefore
// survive. The edits go into a freshly parsed object, so entry.source stays as it was.
JsonValue modulatorJson(const ModulatorEntry& entry, const std::vector<std::string>& controlIds) {
  juce::var object = readFragment(entry.source);
  juce::DynamicObject* members = object.isObject() && !object.isArray() ? object.getDynamicObject() : nullptr;
  if (members == nullptr) return JsonValue::object();
  ModulatorSpec read;
  try {
    read = parseModulatorSpec(entry.source, "", controlIds);
  } catch (const std::exception&) {
    // With the current spec on both sides of the comparison no setting differs, so the loop below
    // leaves the source members alone.
    read = entry.spec;
  }
  const ModulatorSpec& current = entry.spec;
  const bool ramp = current.kind == ModulatorKind::Ramp;
  const juce::var trigger = members->getProperty("trigger");
  // The var holds a shared reference to the nested object, so properties set through this pointer
  // show up in the object that is written at the end.
  juce::DynamicObject* triggerObject = trigger.isObject() && !trigger.isArray() ? trigger.getDynamicObject() : nullptr;
  for (const ParamSpec& row : modulatorParams(current.kind)) {
    const float* given = lastSetting(read.params, row.id);
    // A setting absent from the source counts as its default, and one absent from the current spec
    // counts as unchanged. If the source lacks a setting whose default is 1 and the current value
    // is 1, nothing is added.
    const float r = given != nullptr ? *given : row.defaultValue;
    const float* now = lastSetting(current.params, row.id);
    const float s = now != nullptr ? *now : r;
    if (s == r) continue;
    juce::var value;
    if (row.id == "shape") {
      const long index = std::lround(s);
      // The value is rounded and then held to the table: 2 gives "rampUp", and 7 would give
      // "square".
      value = kShapeNames[index < 0 ? 0 : (index > 4 ? 4 : index)];
    } else if (row.id == "polarity") {
      value = s >= 0.5f ? "bi" : "uni";
    } else if (row.id == "anticipate" || row.id == "hold") {
      value = s >= 0.5f;
    } else if (row.id == "seed") {
      value = juce::int64(std::llround(s));
    } else {
      value = numberVar(s);
    }
    const juce::Identifier key{tessaro::requireUtf8Text(row.id, "A control id")};
    // A ramp keeps some settings inside its trigger object: "above" goes there, and so does the
    // cycle length, as "beats", for a Cycle trigger. If the source has its own "cycleBeats", that
    // key is updated instead, so that the length is not given twice.
    if (ramp && row.id == "above" && triggerObject != nullptr)
      triggerObject->setProperty("above", value);
    else if (ramp && row.id == "cycleBeats" && triggerObject != nullptr && current.trigger == TriggerKind::Cycle &&
             !members->hasProperty("cycleBeats"))
      triggerObject->setProperty("beats", value);
    else
      members->setProperty(key, value);
  }
  // A drift runs either by beats or by hertz, and the output names one of them. This must follow
  // the loop, which may have just written a "cycleBeats" of 0; that key is then removed and "hz"
  // is put in if it is missing.
  if (current.kind == ModulatorKind::Drift) {
    const float* cycle = lastSetting(current.params, "cycleBeats");
    if ((cycle != nullptr ? *cycle : 1.0f) > 0.0f) {
      members->removeProperty("hz");
    } else {
      members->removeProperty("cycleBeats");
      if (!members->hasProperty("hz")) {
        const float* hz = lastSetting(current.params, "hz");
        members->setProperty("hz", numberVar(hz != nullptr ? *hz : 1.0f));
      }
    }
  }
  return varToJson(object, kModulatorKeyOrder, "trigger", kTriggerKeyOrder);
}

}  // namespace

JsonValue varToJson(const juce::var& value, std::span<const std::string_view> keyOrder,
                    std::optional<std::string_view> nestedKey, std::span<const std::string_view> nestedOrder) {
  if (value.isBool()) return JsonValue::boolean(bool(value));
  if (value.isInt() || value.isInt64()) return JsonValue::integer(static_cast<juce::int64>(value));
  if (value.isString()) return JsonValue::string(value.toString().toStdString());
  if (value.isDouble()) {
    const double x = double(value);
    // A whole double is written as an integer, so 4.0 becomes 4. The bound lies below 2^53, where
    // whole numbers are still exact, and keeps the cast within 64 bits.
    if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < 9e15) return JsonValue::integer(std::int64_t(x));
    return JsonValue::numberDouble(x);
  }
  if (value.isArray()) {
    JsonValue array = JsonValue::array();
    // Array items are converted without a key order, so objects inside an array keep their own
    // order.
    for (const juce::var& item : *value.getArray()) array.push(varToJson(item));
    return array;
  }
  if (value.isObject() && value.getDynamicObject() != nullptr) {
    const juce::NamedValueSet& properties = value.getDynamicObject()->getProperties();
    JsonValue object = JsonValue::object();
    auto convert = [&](const juce::Identifier& name, const juce::var& member) {
      const std::string key = name.toString().toStdString();
      // The nested order reaches one level down: it sorts the members of this one object, and what
      // lies inside them gets no order.
      if (nestedKey && key == *nestedKey)
        object.add(key, varToJson(member, nestedOrder));
      else
        object.add(key, varToJson(member));
    };
    // Listed keys that exist come first in list order, and the loop after this one adds the others
    // in their stored order. For the keys b, x, a and the list a, b the output is a, b, x.
    for (std::string_view key : keyOrder) {
      const juce::Identifier name{tessaro::requireUtf8Text(key, "A setting name")};
      if (properties.contains(name)) convert(name, properties[name]);
    }
    for (const juce::NamedValueSet::NamedValue& member : properties) {
      const std::string key = member.name.toString().toStdString();
      bool listed = false;
      for (std::string_view ordered : keyOrder) listed = listed || ordered == key;
      if (!listed) convert(member.name, member.value);
    }
    return object;
  }
  return JsonValue::null();
}

JsonValue presetSpecToJson(const PresetSpec& spec) {
  JsonValue root = JsonValue::object();
  if (!spec.schema.empty()) root.add("$schema", JsonValue::string(spec.schema));
  root.add("format", JsonValue::string("tsofx.preset"));
  root.add("formatVersion", JsonValue::integer(1));
  root.add("id", JsonValue::string(spec.id));
  root.add("name", JsonValue::string(spec.name));
  if (!spec.category.empty()) root.add("category", JsonValue::string(spec.category));
  if (!spec.description.empty()) root.add("description", JsonValue::string(spec.description));
  if (!spec.tags.empty()) {
    JsonValue tags = JsonValue::array();
    for (const std::string& tag : spec.tags) tags.push(JsonValue::string(tag));
    root.add("tags", std::move(tags));
  }
  if (!spec.controls.empty()) {
    JsonValue controls = JsonValue::array();
    for (const ControlSpec& control : spec.controls) controls.push(controlJson(control));
    root.add("controls", std::move(controls));
  }
  JsonValue rack = JsonValue::object();
  // The rack's wet, outputDb and tail are written even at their defaults, unlike mixLaw and the
  // guard.
  rack.add("wet", JsonValue::number(spec.wet));
  rack.add("outputDb", decibels(spec.outputDb));
  rack.add("tail", JsonValue::string(spec.tail == TailMode::RingOut ? "ringOut" : "cut"));
  if (spec.mixLaw != MixLaw::Linear) rack.add("mixLaw", JsonValue::string(std::string(mixLawName(spec.mixLaw))));
  if (spec.ceilingDb != 0.0f) {
    JsonValue guard = JsonValue::object();
    guard.add("ceilingDb", JsonValue::number(spec.ceilingDb));
    rack.add("guard", std::move(guard));
  }
  rack.add("chain", nodeList(spec.chain, nodeJson));
  root.add("rack", std::move(rack));
  if (!spec.mappings.empty()) {
    JsonValue mappings = JsonValue::array();
    for (const MappingSpec& mapping : spec.mappings) mappings.push(mappingJson(mapping));
    root.add("mappings", std::move(mappings));
  }
  if (!spec.modulators.empty()) {
    // parseModulatorSpec gets the ids of this spec's controls each time a modulator source is read
    // again, so they are collected once before the loop.
    std::vector<std::string> controlIds;
    for (const ControlSpec& control : spec.controls) controlIds.push_back(control.id);
    JsonValue modulators = JsonValue::array();
    for (const ModulatorEntry& entry : spec.modulators) modulators.push(modulatorJson(entry, controlIds));
    root.add("modulators", std::move(modulators));
  }
  if (!spec.provenance.empty()) {
    const juce::var provenance = readFragment(spec.provenance);
    // A provenance that cannot be read, or is neither an object nor an array, is left out without
    // an error.
    if (provenance.isObject() || provenance.isArray()) root.add("provenance", varToJson(provenance));
  }
  return root;
}

std::string writePresetText(const PresetSpec& spec) {
  return layoutJson(presetSpecToJson(spec), "", 0, std::nullopt, true) + "\n";
}

void NodeSpec::setParamValue(const ParamSpec& spec, float value) {
  for (ParamSetting& setting : params) {
    if (setting.name != spec.id) continue;
    float stored = setting.value;
    // "-inf" is treated as the lowest value, as in checkParamValue. If the stored value is -inf,
    // the minimum is -60 and the rack reports -60, nothing has changed and the "-inf" notation is
    // kept.
    if (stored == -std::numeric_limits<float>::infinity() && spec.kind == ParamKind::Decibels) stored = spec.minValue;
    if (value != stored) {
      setting.value = value;
      // notated prefers the text, so a text left here would hide the new value in the output.
      std::erase_if(paramTexts, [&](const ParamText& text) { return text.name == spec.id; });
    }
    return;
  }
  // Leaving out a default keeps a snapshot from filling the spec with parameters the preset never
  // named.
  if (value != spec.defaultValue) params.push_back({std::string(spec.id), value});
}

namespace {

void snapshotNodes(Rack& rack, std::vector<NodeSpec>& nodes) {
  for (NodeSpec& node : nodes) {
    // A node that the rack does not know keeps its stored values, and its children are still
    // visited below.
    if (Node* live = rack.findNode(node.id)) {
      auto read = [&](std::string_view name) { return rack.getParameter(node.id, name); };
      if (const ParamReading wet = read("wet"); wet.valid) node.wet = wet.value;
      if (live->kind() == NodeKind::Module) {
        // The cast is valid because the kind was tested just above. Readings the rack marks as
        // invalid leave the spec as it is.
        for (const ParamSpec& row : static_cast<ModuleNode*>(live)->module().params())
          if (const ParamReading reading = read(row.id); reading.valid) node.setParamValue(row, reading.value);
      } else if (live->kind() == NodeKind::Split) {
        for (int i = 0; i < live->paramCount(); ++i)
          if (const ParamReading reading = read(live->paramSpec(i)->id); reading.valid)
            node.setParamValue(*live->paramSpec(i), reading.value);
      } else if (live->kind() == NodeKind::Branch) {
        // Level and pan are fields of NodeSpec, so they are assigned directly and not through
        // setParamValue.
        if (const ParamReading level = read("level"); level.valid) node.level = level.value;
        if (const ParamReading pan = read("pan"); pan.valid) node.pan = pan.value;
      }
    }
    snapshotNodes(rack, node.nodes);
    snapshotNodes(rack, node.branches);
  }
}

}  // namespace

PresetSpec snapshotPresetSpec(Rack& rack) {
  // Works on a copy, so the rack's own spec keeps the values it was loaded with. Without a spec
  // the result starts from the defaults and has no nodes or modulators to fill in.
  PresetSpec spec = rack.spec() ? *rack.spec() : PresetSpec{};
  if (const ParamReading wet = rack.getParameter("rack", "wet"); wet.valid) spec.wet = wet.value;
  if (const ParamReading output = rack.getParameter("rack", "outputDb"); output.valid) spec.outputDb = output.value;
  snapshotNodes(rack, spec.chain);
  for (ModulatorEntry& entry : spec.modulators) {
    for (const ParamSpec& row : modulatorParams(entry.spec.kind)) {
      const ParamReading reading = rack.getParameter(entry.id, row.id);
      if (!reading.valid) continue;
      bool found = false;
      for (ParamSetting& setting : entry.spec.params) {
        if (setting.name != row.id) continue;
        setting.value = reading.value;
        found = true;
        break;
      }
      // A setting the preset did not name is added when it has moved from its default;
      // modulatorJson then finds the difference and writes it into the source object.
      if (!found && reading.value != row.defaultValue) entry.spec.params.push_back({std::string(row.id), reading.value});
    }
  }
  return spec;
}

std::string Rack::presetText() {
  // Without a spec the result is an empty string, not the text of an empty preset.
  if (!spec_) return {};
  return writePresetText(snapshotPresetSpec(*this));
}

}  // namespace tso
