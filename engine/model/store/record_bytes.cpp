/*
 * Estimates how much memory a record takes: its own size plus the heap blocks behind its strings
 * and vectors. Each estimatedBytes adds sizeof the record once, and the heapBytes overloads then
 * descend through the members and add only what lies outside the object. Blocks are counted by
 * capacity rather than length and rounded up to 16 bytes. The members are listed by hand, so a new
 * string or vector in a record must be added here too, as the compiler will not notice its
 * absence.
 */
#include "engine/model/store/record_bytes.h"

#include <type_traits>

namespace tessaro::audio_engine::model {
namespace {

// Adding 15 and clearing the low four bits gives the next multiple of 16: 0 stays 0, 1 gives 16,
// 16 stays 16 and 17 gives 32.
std::uint64_t roundUp16(std::uint64_t bytes) { return (bytes + 15) & ~std::uint64_t(15); }

std::uint64_t heapBytes(const std::string& text) {
  // A capacity up to 22 counts as text stored inside the string object, which sizeof already
  // covers. Above that, one byte is added for the terminating null: capacity 31 gives 32 bytes,
  // and capacity 32 gives 48.
  return text.capacity() < 23 ? 0 : roundUp16(text.capacity() + 1);
}

// Declared ahead of the struct overloads, which call these two templates for their members, and
// defined after them.
template <class T>
std::uint64_t heapBytes(const std::optional<T>& value);
template <class T>
std::uint64_t heapBytes(const std::vector<T>& values);

// Elements without texts or vectors of their own.
template <class T>
  requires std::is_trivially_copyable_v<T>
std::uint64_t heapBytes(const T&) {
  // Plain pointers are trivially copyable and end up here too, so the automations behind
  // resolvedAutomations add nothing; only the pointer slots count.
  return 0;
}

std::uint64_t heapBytes(const BeatGrid& grid) {
  return heapBytes(grid.beatDataSource) + heapBytes(grid.trackStructureKey);
}

std::uint64_t heapBytes(const CuePoint& cue) { return heapBytes(cue.name) + heapBytes(cue.cueKey); }

std::uint64_t heapBytes(const ControlDefault& control) { return heapBytes(control.controlName); }

std::uint64_t heapBytes(const VstTrackEffect& effect) {
  return heapBytes(effect.id) + heapBytes(effect.vstId) + heapBytes(effect.parameters);
}

std::uint64_t heapBytes(const EffectParam& param) { return heapBytes(param.name) + heapBytes(param.value.text); }

std::uint64_t heapBytes(const EffectEntry& entry) {
  return heapBytes(entry.effectName) + heapBytes(entry.effectParams);
}

std::uint64_t heapBytes(const EffectChannel& channel) {
  return heapBytes(channel.instanceId) + heapBytes(channel.state);
}

std::uint64_t heapBytes(const MultiEffectParameter& parameter) {
  return heapBytes(parameter.controlName) + heapBytes(parameter.definition) + heapBytes(parameter.group);
}

std::uint64_t heapBytes(const MultiEffect& effect) {
  return heapBytes(effect.id) + heapBytes(effect.name) + heapBytes(effect.xValue) + heapBytes(effect.yValue) +
         heapBytes(effect.channelList) + heapBytes(effect.parameters);
}

std::uint64_t heapBytes(const PluginDescription& description) {
  return heapBytes(description.name) + heapBytes(description.pluginName) + heapBytes(description.format) +
         heapBytes(description.version) + heapBytes(description.identifierString) +
         heapBytes(description.manufacturerName) + heapBytes(description.fileOrIdentifier) +
         heapBytes(description.xml) + heapBytes(description.descriptiveName);
}

std::uint64_t heapBytes(const PluginParameter& parameter) {
  return heapBytes(parameter.name) + heapBytes(parameter.controlName) + heapBytes(parameter.group) +
         heapBytes(parameter.definition) + heapBytes(parameter.label);
}

std::uint64_t heapBytes(const VstEffect& effect) {
  return heapBytes(effect.vstId) + heapBytes(effect.name) + heapBytes(effect.pluginType) +
         heapBytes(effect.pluginDescription) + heapBytes(effect.channelList) + heapBytes(effect.parameters);
}

// The contained value sits inside the optional and is covered by the size of the enclosing object,
// so only its own heap blocks are added.
template <class T>
std::uint64_t heapBytes(const std::optional<T>& value) {
  return value ? heapBytes(*value) : 0;
}

// Must stay below the overloads for its element types: argument-dependent lookup does not search
// the unnamed namespace, so only overloads declared before this body are found for them.
template <class T>
std::uint64_t heapBytes(const std::vector<T>& values) {
  // Unused reserved slots count as well. With 24-byte elements and a capacity of 3, the block is
  // 72 bytes and rounds up to 80. The loop then adds what the elements own, not their size again.
  std::uint64_t bytes = roundUp16(values.capacity() * sizeof(T));
  for (const T& value : values) bytes += heapBytes(value);
  return bytes;
}

std::uint64_t heapBytes(const RecordDiagnostics& diagnostics) {
  return heapBytes(diagnostics.texts) + heapBytes(diagnostics.failure);
}

}  // namespace

// The editor settings are part of the record and thus of sizeof r; mutedChannels is their only
// member with a heap block.
std::uint64_t estimatedBytes(const ProjectRecord& r) {
  const EditorSettings& editor = r.editorSettings;
  return sizeof r + heapBytes(r.name) + heapBytes(editor.mutedChannels) + heapBytes(r.controlDefaults) +
         heapBytes(r.multiEffectList) + heapBytes(r.vstListEffects) + heapBytes(r.vstListMaster) +
         heapBytes(r.masterEffects) + heapBytes(r.mixList) + heapBytes(r.jingleList) + heapBytes(r.diagnostics);
}

// Fades and repitch settings hold only numbers and flags, so sizeof r covers them. The beat data
// behind resolvedBeatData is not followed.
std::uint64_t estimatedBytes(const MixDataRecord& r) {
  return sizeof r + heapBytes(r.key) + heapBytes(r.libraryKey) + heapBytes(r.mixMap) + heapBytes(r.systemCuePoints) +
         heapBytes(r.linkMixRecordKey) + heapBytes(r.linkMixRecordCueKey) + heapBytes(r.beatDataSource) +
         heapBytes(r.controlDefaults) + heapBytes(r.resolvedAutomations) + heapBytes(r.trackEffects) +
         heapBytes(r.automations) + heapBytes(r.structureKey) + heapBytes(r.diagnostics);
}

std::uint64_t estimatedBytes(const AutomationRecord& r) {
  return sizeof r + heapBytes(r.key) + heapBytes(r.controlName) + heapBytes(r.points) + heapBytes(r.diagnostics);
}

// Counts the key and the diagnostics; the beats that came from shareBeats are not part of the sum.
std::uint64_t estimatedBytes(const StructureRecord& r) { return sizeof r + heapBytes(r.key) + heapBytes(r.diagnostics); }

std::uint64_t estimatedBytes(const JingleRecord& r) {
  return sizeof r + heapBytes(r.key) + heapBytes(r.mixDataKey) + heapBytes(r.diagnostics);
}

std::uint64_t estimatedBytes(const EffectRecord& r) {
  return sizeof r + heapBytes(r.key) + heapBytes(r.mixTrackKey) + heapBytes(r.effectType) +
         heapBytes(r.transitionType) + heapBytes(r.linkedMixTrackKey) + heapBytes(r.effects) +
         heapBytes(r.controlDefaults) + heapBytes(r.resolvedPrimaryAutomation) +
         heapBytes(r.resolvedSecondaryAutomation) + heapBytes(r.primaryAutomation) +
         heapBytes(r.secondaryAutomation) + heapBytes(r.diagnostics);
}

// Of the embedded beatData only the key is followed, in line with the estimate for
// StructureRecord.
std::uint64_t estimatedBytes(const AudioRecord& r) {
  return sizeof r + heapBytes(r.key) + heapBytes(r.name) + heapBytes(r.filePath) + heapBytes(r.bpmLine) +
         heapBytes(r.beatDataSource) + heapBytes(r.beatGrids) + heapBytes(r.systemCuePoints) +
         heapBytes(r.beatData.key) + heapBytes(r.stemSegmentsOnDevice) + heapBytes(r.stemsType) +
         heapBytes(r.fileIdentity) + heapBytes(r.structureKey) + heapBytes(r.diagnostics);
}

}  // namespace tessaro::audio_engine::model
