/*
 * Reads a record's "multiEffectList" into MultiEffect values, each with its channels and
 * parameters, through one template for both JSON sources. The strictness differs by level: a list
 * element that is not an object sets diagnostics.failure and ends the list, while channels and
 * parameters are not checked that way. The effects read before a failure are still returned, so a
 * caller must look at the diagnostics as well as the list.
 */
#include "engine/model/effects/multi_effect.h"

#include "engine/model/json/list_element_failure.h"

namespace tessaro::audio_engine::model {
namespace {

// Missing and wrongly typed members both give an empty text or 0.0. The two flags keep what those
// defaults hide: whether the parameter was an object, and whether controlName was a string, even
// an empty one.
template <class Fields>
MultiEffectParameter parameterOf(const Fields& parameter) {
  MultiEffectParameter result;
  result.fromObject = parameter.kindOf() == FieldKind::object;
  const auto text = [&](std::string_view name) {
    const auto member = parameter.find(name);
    return Fields::kindOfValue(member) == FieldKind::string ? std::string(Fields::stringOf(member)) : std::string();
  };
  const auto number = [&](std::string_view name) {
    const auto member = parameter.find(name);
    return Fields::kindOfValue(member) == FieldKind::number ? Fields::numberOf(member) : 0.0;
  };
  result.hasControlName = Fields::kindOfValue(parameter.find("controlName")) == FieldKind::string;
  result.controlName = text("controlName");
  result.definition = text("definition");
  result.group = text("group");
  result.defVal = number("defVal");
  result.minVal = number("minVal");
  return result;
}

template <class Fields>
std::vector<MultiEffect> read(const Fields& record, RecordDiagnostics& diagnostics) {
  std::vector<MultiEffect> effects;
  const auto array = record.findOfKind("multiEffectList", FieldKind::array, "an array");
  if (!Fields::present(array)) return effects;
  const FieldPath link{&record.path(), ".multiEffectList"};
  // Holds the address of link, so link must be declared first and outlive it.
  const FieldPath channelLink{&link, ".channelList"};
  Fields::forEachElement(array, [&](auto element) {
    // The diagnostics come from the caller: a failure already set on entry makes the result empty.
    if (!diagnostics.failure.empty()) return;
    // Such an element would read nothing but defaults; it ends the list instead.
    const FieldKind kind = Fields::kindOfValue(element);
    if (kind != FieldKind::object) {
      diagnostics.failure = listElementFailure(kind);
      return;
    }
    const Fields fields = record.child(element, link);
    MultiEffect effect;
    effect.id = fields.readString("id");
    effect.name = fields.readString("name");
    effect.enabled = fields.readBool("enabled", false);
    effect.isOutEffect = fields.readBool("isOutEffect", false);
    // A missing order gives -1, which differs from an explicit 0.
    effect.order = fields.readInt("order", -1);
    effect.xValue = fields.readString("xValue");
    effect.yValue = fields.readString("yValue");
    const auto channels = fields.findOfKind("channelList", FieldKind::array, "an array");
    if (Fields::present(channels)) {
      Fields::forEachElement(channels, [&](auto channelElement) {
        const Fields channel = fields.child(channelElement, channelLink);
        // The entry is added before its fields are read; the reference stays valid because the
        // list does not grow again within this callback.
        EffectChannel& entry = effect.channelList.emplace_back();
        entry.channelNr = channel.readInt("channelNr", 0);
        entry.instanceId = channel.readString("instanceId");
        entry.state = channel.readString("state");
      });
    }
    const auto parameters = fields.find("parameters");
    if (Fields::kindOfValue(parameters) == FieldKind::array) {
      Fields::forEachElement(parameters, [&](auto parameter) {
        effect.parameters.push_back(parameterOf(fields.child(parameter, link)));
      });
    }
    // Added only once complete, and moved to avoid copying its lists.
    effects.push_back(std::move(effect));
  });
  return effects;
}

}  // namespace

std::vector<MultiEffect> readMultiEffects(const JsonFields& record, RecordDiagnostics& diagnostics) {
  return read(record, diagnostics);
}

std::vector<MultiEffect> readMultiEffects(const DomFields& record, RecordDiagnostics& diagnostics) {
  return read(record, diagnostics);
}

}  // namespace tessaro::audio_engine::model
