#include "effects/js/fxrack_models.h"

#include "effects/foundation/logger.h"
#include "effects/js/napi_argument_log.h"

namespace tessaro::FxrackModels {
namespace {

Napi::String text(Napi::Env env, const juce::String& value) { return Napi::String::New(env, value.toStdString()); }

}  // namespace

Napi::Object pluginDescriptionToJs(Napi::Env env, const juce::PluginDescription& description) {
  Napi::Object object = Napi::Object::New(env);
  const juce::String& file = description.fileOrIdentifier;
  object.Set("name", text(env, file.startsWith("AudioUnit")
                                   ? file
                                   : juce::File::createFileWithoutCheckingPath(file).getFileNameWithoutExtension()));
  object.Set("pluginName", text(env, description.name));
  object.Set("path", text(env, file));
  object.Set("format", text(env, description.pluginFormatName));
  object.Set("identifierString", text(env, description.createIdentifierString()));
  object.Set("manufacturerName", text(env, description.manufacturerName));
  object.Set("version", text(env, description.version));
  object.Set("fileOrIdentifier", text(env, file));
  object.Set("uniqueId", Napi::Number::New(env, description.uniqueId));
  const std::unique_ptr<juce::XmlElement> xml = description.createXml();
  object.Set("xml", text(env, xml != nullptr ? xml->toString() : juce::String()));
  object.Set("descriptiveName", text(env, description.descriptiveName));
  object.Set("isEffect", Napi::Boolean::New(env, !description.isInstrument));
  object.Set("isStereo",
             Napi::Boolean::New(env, description.numInputChannels > 1 && description.numOutputChannels == 2));
  return object;
}

Napi::Array pluginDescriptionsToJs(Napi::Env env, const juce::Array<juce::PluginDescription>& descriptions) {
  Napi::Array array = Napi::Array::New(env, std::size_t(descriptions.size()));
  for (int i = 0; i < descriptions.size(); ++i) array.Set(std::uint32_t(i), pluginDescriptionToJs(env, descriptions[i]));
  return array;
}

std::vector<juce::File> parseFileArrayArgument(const Napi::Array& array) {
  std::vector<juce::File> files;
  const Napi::Array keys = array.GetPropertyNames();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    const Napi::Value value = array.Get(keys.Get(i));
    if (!value.IsString()) {
      TSO_LOG(LogLevel::Error, "Argument should be a string array: " + formatNapiValue(array));
      continue;
    }
    const juce::String path = juce::String::fromUTF8(value.As<Napi::String>().Utf8Value().c_str());
    const juce::File file(path);
    if (file.exists()) files.push_back(file);
  }
  return files;
}

}  // namespace tessaro::FxrackModels
