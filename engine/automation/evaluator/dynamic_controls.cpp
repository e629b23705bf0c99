// The registrations of effect and plug-in parameters in the control catalogue and the allocation
// of their numbers.
#include <cmath>
#include <optional>
#include <stdexcept>

#include "engine/automation/evaluator/control_catalogue.h"
#include "engine/model/controls/control_definition.h"

namespace tessaro::audio_engine::automation {

namespace {

// Turns effect and plug-in parameters into catalogue entries, each with a number from a low or a
// high range. A lookup by name tries plug-in parameters first and then the parameters of the
// project's multi-effects. Both paths check that every number they will need is available, then
// pick the number, then register the entry. Registration also adds the companion entry that an
// "fx" or "vst" node has to have. Numbers known from an earlier evaluator take precedence over a
// search for a free one.
constexpr std::string_view kEnabledControl = "tessaro-enabled";

// A name without a slash is its own node, because substr with npos keeps the whole string. The
// result is a view into the argument and must not outlive it.
std::string_view nodeOf(std::string_view name) { return name.substr(0, name.find('/')); }

// The name without the first occurrence of prefix + "/".
std::string withoutNode(std::string_view name, std::string_view node) {
  // With name "n1/gain" and node "n1" the result is "gain"; a name that lacks "n1/" comes back
  // unchanged.
  std::string result(name);
  const std::string marker = std::string(node) + "/";
  const std::size_t at = result.find(marker);
  if (at != std::string::npos) result.erase(at, marker.size());
  return result;
}

ControlEntry floatControl(std::string name, std::string group, std::int32_t number) {
  ControlEntry entry;
  entry.controlName = name;
  entry.name = std::move(name);
  entry.group = std::move(group);
  entry.definition = "Float";
  entry.number = number;
  return entry;
}

}  // namespace

// Scans upwards, so the lowest free number wins, and the last number of the range is included. A
// full range gives -1, which registerControl and addFxNodeControl treat as a refusal.
std::int32_t ControlCatalogue::nextFreeNumber(bool high) const {
  const std::int32_t last = high ? kHighLast : kLowLast;
  for (std::int32_t number = high ? kHighFirst : kLowFirst; number <= last; ++number) {
    if (isFree(number)) return number;
  }
  return -1;
}

// Subtracts a counter instead of scanning, so the result is only as good as takenHigh_ and
// takenLow_: with takenLow_ at 15359, one low number is left.
std::int32_t ControlCatalogue::freeNumbers(bool high) const {
  return high ? 16384 - takenHigh_ : 15360 - takenLow_;
}

bool ControlCatalogue::isFree(std::int32_t number) const {
  return !byNumber_.contains(number) && !reserved_.contains(number);
}

bool ControlCatalogue::hasPreviousNumber(std::string_view name) const {
  return previousNumbers_ != nullptr && previousNumbers_->numbers.contains(name);
}

std::int32_t ControlCatalogue::numberFor(std::string_view name, bool high) const {
  if (previousNumbers_ != nullptr) {
    const auto previous = previousNumbers_->numbers.find(name);
    // A carried number is returned whichever range was asked for; one below kLowFirst is ignored
    // and a free number is searched for instead.
    if (previous != previousNumbers_->numbers.end() && previous->second >= kLowFirst) return previous->second;
  }
  return nextFreeNumber(high);
}

bool ControlCatalogue::hasRoom(std::initializer_list<Need> needs) const {
  std::int32_t low = 0;
  std::int32_t high = 0;
  for (const Need& need : needs) {
    // An empty name stands for "nothing to add", and a name with a previous number draws nothing
    // from the free ones.
    if (need.name.empty() || hasPreviousNumber(need.name)) continue;
    ++(need.high ? high : low);
  }
  return freeNumbers(false) >= low && freeNumbers(true) >= high;
}

// Returns the name of the entry the node still lacks, or an empty string when it is present or the
// group needs none. A "vst" entry "n1/gain" gives "n1/tessaro-enabled" until that is registered.
std::string ControlCatalogue::missingCompanion(const ControlEntry& entry) const {
  const std::string_view node = nodeOf(entry.name);
  if (entry.group == "fx") {
    std::string name = std::string(node) + "/8";
    return hasControlName(name) ? std::string() : name;
  }
  if (entry.group == "vst") {
    std::string name = std::string(node) + "/" + std::string(kEnabledControl);
    // Looked up by name, since enable entries of different nodes share one controlName and differ
    // only in name.
    return findByName(name) != nullptr ? std::string() : name;
  }
  return {};
}

const ControlEntry* ControlCatalogue::registerControl(ControlEntry entry) {
  if (entry.number < 0) return nullptr;
  // Has to be worked out before the entry is moved into the catalogue.
  const std::string companion = missingCompanion(entry);
  // The entry itself may take the last free low number.
  if (!companion.empty() && !hasPreviousNumber(companion)) {
    // With one low number free and an entry about to take it, 1 - 1 leaves none for the companion,
    // so nothing is added at all. An entry with a high number, or one already in use, does not
    // reduce the count.
    const bool takesLow = inLowRange(entry.number) && isFree(entry.number);
    if (freeNumbers(false) - (takesLow ? 1 : 0) < 1) return nullptr;
  }
  // The pointer is read and returned after a further add below, so it has to stay valid while
  // entries are appended.
  const ControlEntry* stored = add(std::move(entry));
  if (companion.empty()) return stored;
  if (stored->group == "fx") {
    add(floatControl(companion, stored->group, numberFor(companion, false)));
  } else {
    // The enable entry inherits group, definition, default and minimum from the parameter that
    // brought it in.
    ControlEntry enable = *stored;
    enable.name = companion;
    enable.controlName = kEnabledControl;
    enable.number = numberFor(companion, false);
    add(std::move(enable));
  }
  return stored;
}

void ControlCatalogue::addFxNodeControl(std::string_view node) {
  const std::string name = std::string(node) + "/8";
  if (hasControlName(name)) return;
  const std::int32_t number = numberFor(name, false);
  if (number < 0) return;
  // Calls add directly: in registerControl this name would be found missing as its own companion
  // and be added twice.
  add(floatControl(name, "fx", number));
}

bool ControlCatalogue::resolveControl(std::string_view name) {
  if (findByName(name) != nullptr) return true;
  if (registerVstParam(name)) return true;
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view node = name.substr(0, slash);
  const std::string_view parameterName = name.substr(slash + 1);
  const model::MultiEffect* effect = nullptr;
  for (const model::MultiEffect& candidate : project_->multiEffectList) {
    if (candidate.id == node) {
      effect = &candidate;
      break;
    }
  }
  if (effect == nullptr) return false;
  const model::MultiEffectParameter* parameter = nullptr;
  for (const model::MultiEffectParameter& candidate : effect->parameters) {
    if (candidate.fromObject && candidate.controlName == parameterName) {
      parameter = &candidate;
      break;
    }
  }
  if (parameter == nullptr) return false;
  // A "Float" parameter needs one low number. Any other definition gets a high number plus a
  // low-numbered "Float" twin.
  const bool isFloat = parameter->definition.starts_with("Float");
  const std::string twin = std::string(name) + "-internal";
  const bool mainMissing = !hasControlName(name);
  const bool twinMissing = !isFloat && !hasControlName(twin);
  ControlEntry probe;
  probe.name = std::string(name);
  probe.group = parameter->group;
  const std::string companion = missingCompanion(probe);
  // Checked for the whole group up front, so that a main control is not registered without its
  // twin. A new non-float parameter on a new "fx" node needs one high and two low numbers, less
  // those carried over.
  if (!hasRoom({{mainMissing ? name : std::string_view(), !isFloat},
                {twinMissing ? std::string_view(twin) : std::string_view(), false},
                {(mainMissing || twinMissing) ? std::string_view(companion) : std::string_view(), false}})) {
    return false;
  }

  // An existing control of that controlName keeps its number (found by its name when it has it).
  const auto numberOf = [&](std::string_view controlName, bool high, std::string_view definition) {
    if (const ControlEntry* existing = findByControlName(controlName)) {
      // Several entries can share a controlName, so the one whose own name matches is preferred.
      const ControlEntry* named = findByName(controlName);
      return std::optional<std::int32_t>((named != nullptr ? named : existing)->number);
    }
    ControlEntry entry;
    entry.name = std::string(controlName);
    entry.controlName = entry.name;
    entry.group = parameter->group;
    entry.definition = std::string(definition);
    entry.number = numberFor(controlName, high);
    entry.defaultValue = parameter->defVal;
    entry.minimum = parameter->minVal;
    const ControlEntry* stored = registerControl(std::move(entry));
    return stored != nullptr ? std::optional<std::int32_t>(stored->number) : std::nullopt;
  };
  // The main control goes first because the twin's record stores its number.
  const std::optional<std::int32_t> number = numberOf(name, !isFloat, parameter->definition);
  if (!number) return false;
  if (!isFloat) {
    const std::optional<std::int32_t> twinNumber = numberOf(twin, false, "Float");
    if (!twinNumber) return false;
    // Keyed by the twin's number, which is how internalTwinOf finds the main control again.
    internalTwins_.insert_or_assign(*twinNumber, TwinSource{std::string(name), *number});
  }
  return true;
}

bool ControlCatalogue::registerVstParam(std::string_view name) {
  for (const model::VstEffect& plugin : project_->vstListEffects) {
    const model::EffectChannel* channel = nullptr;
    for (const model::EffectChannel& candidate : plugin.channelList) {
      if (name.starts_with(candidate.instanceId)) {
        channel = &candidate;
        break;
      }
    }
    if (channel == nullptr) continue;
    const std::string parameterName = withoutNode(name, channel->instanceId);
    for (const model::PluginParameter& parameter : plugin.parameters) {
      if (parameter.controlName != parameterName) continue;
      // The number 0 is a placeholder: the entry's group is needed to find the companion, and a
      // number is chosen only once there is room.
      ControlEntry entry = makeParamEntry(parameter, name, 0);
      if (!hasRoom({{name, false}, {missingCompanion(entry), false}})) return false;
      entry.number = numberFor(name, false);
      // The first matching parameter decides the result; later plug-ins are not tried even if
      // registration is refused.
      return registerControl(std::move(entry)) != nullptr;
    }
  }
  return false;
}

void ControlCatalogue::registerLaneEffectParam(std::string_view controlName, std::string_view nodeId,
                                               std::string_view pluginId, const std::vector<model::VstEffect>& plugins,
                                               std::int32_t lane) {
  if (findByName(controlName) != nullptr) return;
  const model::VstEffect* plugin = nullptr;
  for (const model::VstEffect& candidate : plugins) {
    if (candidate.vstId == pluginId) {
      plugin = &candidate;
      break;
    }
  }
  if (plugin == nullptr) return;
  const std::string parameterName = withoutNode(controlName, nodeId);
  for (const model::PluginParameter& parameter : plugin->parameters) {
    if (parameter.controlName != parameterName) continue;
    bool onLane = false;
    // The plug-in must have a channel on the requested lane, otherwise nothing is registered and
    // the caller gets no signal.
    for (const model::EffectChannel& channel : plugin->channelList) onLane = onLane || channel.channelNr == lane;
    if (!onLane) return;
    ControlEntry entry = makeParamEntry(parameter, controlName, 0);
    if (!hasRoom({{controlName, false}, {missingCompanion(entry), false}})) return;
    entry.number = numberFor(controlName, false);
    registerControl(std::move(entry));
    return;
  }
}

ControlEntry ControlCatalogue::makeParamEntry(const model::PluginParameter& parameter, std::string_view name,
                                              std::int32_t number) {
  ControlEntry entry;
  entry.name = std::string(name);
  entry.controlName = entry.name;
  entry.group = parameter.group;
  entry.definition = parameter.definition;
  entry.number = number;
  entry.defaultValue = parameter.defVal;
  entry.minimum = parameter.minVal;
  // "fx" entries keep the parameter's own default and minimum; for other groups the values parsed
  // from the definition text replace them.
  if (entry.group == "fx") return entry;
  try {
    const model::ControlDefinition definition = model::parseControlDefinition(parameter.definition);
    entry.defaultValue = definition.defval;
    const double minimum = definition.rangeMin.value_or(0);
    // A missing or NaN minimum becomes 0, and the comparison with 0 also turns negative zero into
    // plain 0.
    entry.minimum = std::isnan(minimum) || minimum == 0 ? 0 : minimum;
  } catch (const std::invalid_argument&) {
    entry.defaultValue = 0;
    entry.minimum = 0;
  } catch (const std::out_of_range&) {
    entry.defaultValue = 0;
    entry.minimum = 0;
  }
  return entry;
}

// Marks the entries from index to the end and never clears a mark; an index at or past the end
// does nothing. Plug-in enable entries are passed over, so they stay as they were even when their
// parameters are held back.
void ControlCatalogue::markHeldBackFrom(std::size_t index) {
  for (std::size_t i = index; i < entries_.size(); ++i) {
    ControlEntry& entry = entries_[i];
    if (entry.group == "vst" && entry.controlName == kEnabledControl) continue;
    entry.heldBack = true;
  }
}

// Null means the number does not belong to a twin that resolveControl recorded.
const ControlCatalogue::TwinSource* ControlCatalogue::internalTwinOf(std::int32_t number) const {
  const auto found = internalTwins_.find(number);
  return found == internalTwins_.end() ? nullptr : &found->second;
}

}  // namespace tessaro::audio_engine::automation
