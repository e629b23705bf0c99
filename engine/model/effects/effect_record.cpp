/*
 * Reads one track effect or automatic effect from JSON into an EffectRecord, with the same
 * template code for the nlohmann and simdjson sources. The table picks the path root and one
 * default, then read takes the plain fields, the effect entries, the control defaults and the two
 * automation key lists in that order. Marks are set between the last sections, so the order of
 * reads is part of the result. A bad element in the effects list is reported through
 * diagnostics.failure, and the entries before it stay.
 */
#include "engine/model/effects/effect_record.h"

#include <algorithm>

#include "engine/model/records/key_list.h"
#include "engine/model/json/list_element_failure.h"
#include "engine/model/json/record_root.h"

namespace tessaro::audio_engine::model {
namespace {

// A member of any other kind, such as an array, keeps ParamKind::none; its name still appears in
// the list.
template <class Fields>
ParamValue paramValue(typename Fields::Value member) {
  ParamValue value;
  switch (Fields::kindOfValue(member)) {
    case FieldKind::string:
      value.kind = ParamKind::text;
      value.text = Fields::stringOf(member);
      break;
    case FieldKind::boolean:
      value.kind = ParamKind::boolean;
      value.boolean = Fields::boolOf(member);
      break;
    case FieldKind::number:
      value.kind = ParamKind::number;
      value.number = Fields::numberOf(member);
      break;
    default: break;
  }
  return value;
}

// One entry per distinct name, ascending, each holding its last occurrence's value: the same on
// both paths although they present members in different orders. Sorting once keeps a long object
// in document order from costing a shift of the whole list per member.
template <class Fields>
void readParams(typename Fields::Value object, std::vector<EffectParam>& params) {
  Fields::forEachMember(object, [&](std::string_view name, auto member) {
    params.push_back(EffectParam{std::string(name), paramValue<Fields>(member)});
  });
  // The sort must be stable: equal names have to stay in the order they were read, or the last one
  // could not be found.
  std::stable_sort(params.begin(), params.end(),
                   [](const EffectParam& a, const EffectParam& b) { return a.name < b.name; });
  // Walking backwards keeps the last of each run of equal names.
  const auto kept = std::unique(params.rbegin(), params.rend(),
                                [](const EffectParam& a, const EffectParam& b) { return a.name == b.name; });
  // The survivors end up at the back, so the front is erased. With a=1, a=2, b=3, the backward
  // walk keeps b=3 and a=2, kept.base() points at index 1, and a=2, b=3 remain in ascending order.
  params.erase(params.begin(), kept.base());
}

template <class Fields>
void readEntries(const Fields& record, EffectRecord& effect) {
  const auto array = record.findOfKind("effects", FieldKind::array, "an array");
  if (!Fields::present(array)) return;
  const FieldPath link{&record.path(), ".effects"};
  std::string& failure = effect.diagnostics.failure;
  Fields::forEachElement(array, [&](auto element) {
    // The callback cannot stop the walk, so it ignores what follows a failure. For [object, 5,
    // object], one entry is kept and the third element is not read.
    if (!failure.empty()) return;
    const FieldKind kind = Fields::kindOfValue(element);
    if (kind != FieldKind::object) {
      failure = listElementFailure(kind);
      return;
    }
    const Fields fields = record.child(element, link);
    EffectEntry entry;
    entry.effectName = fields.readString("effectName");
    const auto params = fields.find("effectParams");
    // The flag tells an empty object from a missing or wrongly typed member, since effectParams is
    // empty in both cases.
    if (Fields::kindOfValue(params) == FieldKind::object) {
      entry.hasEffectParams = true;
      readParams<Fields>(params, entry.effectParams);
    }
    effect.effects.push_back(std::move(entry));
  });
}

template <class Source>
EffectRecord read(Table table, std::string_view key, const Source& source) {
  // Any table other than trackEffects is handled as autoEffects.
  const bool trackEffects = table == Table::trackEffects;
  EffectRecord result;
  result.key = key;
  const RecordRoot root(trackEffects ? "trackEffects" : "autoEffects", key);
  const auto record = root.fields(source, result.diagnostics);
  result.mixTrackKey = record.readString("mixTrackKey");
  result.mixTrackAnchor = record.readInt("mixTrackAnchor", 0);
  result.effectOffset = record.readNumber("effectOffset", 0);
  result.duration = record.readNumber("duration", 0);
  result.effectType = record.readString("effectType");
  result.transitionType = record.readString("transitionType");
  // Applied after the read and only when the field is missing, so an empty string in the record
  // stays empty.
  if (!record.has("transitionType")) result.transitionType = "HeaderEQ";
  result.isTrackEffect = record.readBool("isTrackEffect", trackEffects);
  result.isDisabled = record.readBool("isDisabled", false);
  result.locked = record.readBool("locked", false);
  result.manual = record.readBool("manual", false);
  result.hiddenAutomation = record.readBool("hiddenAutomation", false);
  result.linkedMixTrackKey = record.readString("linkedMixTrackKey");
  result.bpmLineMode = record.readInt("bpmLineMode", 0);
  result.bpmLinePos = record.readNumber("bpmLinePos", 0);
  // The fallbacks here repeat the member initialisers in Effect; change both together.
  result.bpmLineLen = record.readNumber("bpmLineLen", 0.5);
  result.bpmLineNoSyncSplit = record.readInt("bpmLineNoSyncSplit", 2);
  result.tempoMultiplier = record.readNumber("tempoMultiplier", 1.0);
  result.filled = record.readBool("filled", false);
  readEntries(record, result);
  result.controlDefaults = readControlDefaults(record);
  // The mark closes everything read so far, so a field read moved below it would fall into the
  // next section.
  result.diagnostics.setMark(0);
  result.primaryAutomation = readKeyList(record, "primaryAutomation");
  result.diagnostics.setMark(1);
  result.secondaryAutomation = readKeyList(record, "secondaryAutomation");
  result.diagnostics.setMark(2);
  return result;
}

}  // namespace

EffectRecord readEffectRecord(Table table, std::string_view key, const nlohmann::json& record) {
  return read(table, key, record);
}

EffectRecord readEffectRecord(Table table, std::string_view key, simdjson::dom::element record) {
  return read(table, key, record);
}

// Both overloads append to effect.effects without clearing it, and add nothing if
// diagnostics.failure is already set.
void readEffectEntries(const JsonFields& record, EffectRecord& effect) { readEntries(record, effect); }
void readEffectEntries(const DomFields& record, EffectRecord& effect) { readEntries(record, effect); }

}  // namespace tessaro::audio_engine::model
