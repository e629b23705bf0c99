#include "engine/model/effects/vst_track_effect.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Fields>
std::string stringOrEmpty(typename Fields::Value member) {
  return Fields::kindOfValue(member) == FieldKind::string ? std::string(Fields::stringOf(member)) : std::string();
}

template <class Fields>
void readTrackEffects(const Fields& record, std::vector<VstTrackEffect>& effects) {
  const auto array = record.find("trackEffects");
  if (Fields::kindOfValue(array) != FieldKind::array) return;
  std::size_t index = 0;
  Fields::forEachElement(array, [&](auto element) {
    const std::size_t position = index++;
    const Fields fields = record.child(element, record.path());
    const auto parameters = fields.find("parameters");
    if (Fields::kindOfValue(element) != FieldKind::object || Fields::kindOfValue(parameters) != FieldKind::array) {
      return;
    }
    VstTrackEffect effect;
    for (const std::string_view name : {std::string_view("id"), std::string_view("vstId")}) {
      const auto member = fields.find(name);
      if (Fields::present(member) && Fields::kindOfValue(member) != FieldKind::string) {
        record.texts().push_back(record.path().text() + ".trackEffects[" + std::to_string(position) + "]." +
                                 std::string(name) + " is not a string");
      }
    }
    effect.id = stringOrEmpty<Fields>(fields.find("id"));
    effect.vstId = stringOrEmpty<Fields>(fields.find("vstId"));
    const auto enabled = fields.find("enabled");
    effect.enabled = Fields::kindOfValue(enabled) == FieldKind::boolean ? Fields::boolOf(enabled) : true;
    Fields::forEachElement(parameters, [&](auto parameter) {
      if (Fields::kindOfValue(parameter) != FieldKind::object) return;
      const auto controlName = record.child(parameter, record.path()).find("controlName");
      if (Fields::kindOfValue(controlName) == FieldKind::string) {
        effect.parameters.emplace_back(Fields::stringOf(controlName));
      }
    });
    effects.push_back(std::move(effect));
  });
}

template <class Fields>
std::vector<VstTrackEffect> readMaster(const Fields& record) {
  std::vector<VstTrackEffect> effects;
  const auto array = record.findOfKind("masterEffects", FieldKind::array, "an array");
  if (!Fields::present(array)) return effects;
  effects.reserve(Fields::sizeOf(array));
  const FieldPath link{&record.path(), ".masterEffects"};
  const FieldPath parametersLink{&link, ".parameters"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = record.child(element, link);
    VstTrackEffect& effect = effects.emplace_back();
    effect.id = fields.readString("id");
    effect.vstId = fields.readString("vstId");
    const auto enabled = fields.find("enabled");
    effect.enabled = !(Fields::kindOfValue(enabled) == FieldKind::boolean && !Fields::boolOf(enabled));
    const auto parameters = fields.findOfKind("parameters", FieldKind::array, "an array");
    if (!Fields::present(parameters)) return;
    Fields::forEachElement(parameters, [&](auto parameter) {
      effect.parameters.push_back(fields.child(parameter, parametersLink).readString("controlName"));
    });
  });
  return effects;
}

}  // namespace

void readVstTrackEffects(const JsonFields& record, std::vector<VstTrackEffect>& effects) {
  readTrackEffects(record, effects);
}

void readVstTrackEffects(const DomFields& record, std::vector<VstTrackEffect>& effects) {
  readTrackEffects(record, effects);
}

std::vector<VstTrackEffect> readMasterEffects(const JsonFields& record) { return readMaster(record); }
std::vector<VstTrackEffect> readMasterEffects(const DomFields& record) { return readMaster(record); }

}  // namespace tessaro::audio_engine::model
