#include "engine/model/effects/vst_effect.h"

namespace tessaro::audio_engine::model {
namespace {

// None when the description's identifierString gives an empty text.
template <class Fields>
std::optional<PluginDescription> descriptionOf(const Fields& effect, const FieldPath& link) {
  const Fields fields = effect.child(effect.findOfKind("pluginDescription", FieldKind::object, "an object"), link);
  if (fields.readString("identifierString").empty()) return std::nullopt;
  PluginDescription description;
  description.name = fields.readString("name");
  description.pluginName = fields.readString("pluginName");
  description.format = fields.readString("format");
  description.version = fields.readString("version");
  description.identifierString = fields.readString("identifierString");
  description.manufacturerName = fields.readString("manufacturerName");
  description.fileOrIdentifier = fields.readString("fileOrIdentifier");
  description.uniqueId = fields.readInt("uniqueId", 0);
  description.xml = fields.readString("xml");
  description.descriptiveName = fields.readString("descriptiveName");
  description.isEffect = fields.readBool("isEffect", false);
  return description;
}

template <class Fields>
std::vector<VstEffect> read(const Fields& record, std::string_view name) {
  std::vector<VstEffect> effects;
  const auto array = record.findOfKind(name, FieldKind::array, "an array");
  if (!Fields::present(array)) return effects;
  effects.reserve(Fields::sizeOf(array));
  const std::string piece = "." + std::string(name);
  const FieldPath link{&record.path(), piece};
  const FieldPath descriptionLink{&link, ".pluginDescription"};
  const FieldPath channelLink{&link, ".channelList"};
  const FieldPath parameterLink{&link, ".parameters"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = record.child(element, link);
    VstEffect& effect = effects.emplace_back();
    effect.vstId = fields.readString("vstId");
    effect.pluginDescription = descriptionOf(fields, descriptionLink);
    if (effect.pluginDescription) {
      effect.name = effect.pluginDescription->pluginName;
      effect.pluginType = effect.pluginDescription->format;
    } else {
      effect.name = fields.readString("name");
      effect.pluginType = fields.readString("pluginType") == "vst" ? "VST3" : "AudioUnit";
    }
    const auto channels = fields.findOfKind("channelList", FieldKind::array, "an array");
    if (Fields::present(channels)) {
      Fields::forEachElement(channels, [&](auto channelElement) {
        const Fields channel = fields.child(channelElement, channelLink);
        EffectChannel entry;
        entry.instanceId = channel.readString("instanceId");
        if (entry.instanceId.empty()) return;
        entry.channelNr = channel.readInt("channelNr", 0);
        entry.state = channel.readString("state");
        effect.channelList.push_back(std::move(entry));
      });
    }
    const auto parameters = fields.findOfKind("parameters", FieldKind::array, "an array");
    if (Fields::present(parameters)) {
      effect.parameters.reserve(Fields::sizeOf(parameters));
      Fields::forEachElement(parameters, [&](auto parameterElement) {
        const Fields parameter = fields.child(parameterElement, parameterLink);
        PluginParameter& entry = effect.parameters.emplace_back();
        entry.name = parameter.readString("name");
        entry.controlName = parameter.readString("controlName");
        entry.group = parameter.readString("group");
        entry.definition = parameter.readString("definition");
        entry.label = parameter.readString("label");
        entry.defVal = parameter.readNumber("defVal", 0);
        entry.minVal = parameter.readNumber("minVal", 0);
        entry.maxVal = parameter.readNumber("maxVal", 0);
        entry.colorIx = parameter.readInt("colorIx", 0);
      });
    }
  });
  return effects;
}

}  // namespace

std::vector<VstEffect> readVstEffects(const JsonFields& record, std::string_view name) { return read(record, name); }
std::vector<VstEffect> readVstEffects(const DomFields& record, std::string_view name) { return read(record, name); }

}  // namespace tessaro::audio_engine::model
