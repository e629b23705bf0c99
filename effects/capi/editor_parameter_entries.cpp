// The editor and parameter entries of the C table: editor visibility of a lane's plug-ins, editor
// windows as a whole, parameter layouts and values.
#include "effects/capi/full_c_abi.h"
#include "effects/capi/tso_ie_full_engine.h"

namespace tessaro::capi {
namespace {

// Widening through a signed 64-bit value keeps the sign, so lane -1 becomes 18446744073709551615
// where size_t has 64 bits, far beyond any real lane index.
std::size_t laneOf(std::int32_t lane) { return std::size_t(std::int64_t(lane)); }

}  // namespace

std::int32_t setPluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                    std::int32_t visibility) {
  return guarded("setPluginGuiVisibility", [&]() -> std::int32_t {
    // The unsigned cast catches negative values with the same comparison: -1 becomes 4294967295
    // and is refused, while 0, 1 and 2 pass.
    if (std::uint32_t(visibility) > 2) return 0;
    return engine->engine
                   .setPluginGuiVisibility(laneOf(lane), idIn(pluginId), PluginVisibility(visibility))
                   .succeeded()
               ? 1
               : 0;
  });
}

std::int32_t togglePluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId) {
  return guarded("togglePluginGuiVisibility", [&]() -> std::int32_t {
    const PluginVisibilityResult result =
        engine->engine.togglePluginGuiVisibility(laneOf(lane), idIn(pluginId));
    // Failure is -1 here because 0 is itself a visibility value. setPluginGuiVisibility, which
    // returns no visibility, uses 0 for failure.
    return result.succeeded() ? std::int32_t(result.visibility) : -1;
  });
}

std::int32_t getPluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId) {
  return guarded("getPluginGuiVisibility", [&]() -> std::int32_t {
    const PluginVisibilityResult result =
        engine->engine.getPluginGuiVisibility(laneOf(lane), idIn(pluginId));
    return result.succeeded() ? std::int32_t(result.visibility) : -1;
  });
}

void hideAllPluginGuis(TsoIeFullEngine* engine) {
  guarded("hideAllPluginGuis", [&] { engine->engine.hideAllPluginGuis(); });
}

void restorePluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane) {
  guarded("restorePluginGuiVisibility", [&] { engine->engine.restorePluginGuiVisibility(laneOf(lane)); });
}

std::int32_t getParameterLayout(TsoIeFullEngine* engine, std::int32_t lane, std::int32_t kind, const char* pluginId,
                                TsoIeFullTextCallback callback, void* context) {
  return guarded("getParameterLayout", [&]() -> std::int32_t {
    // Stays null for a kind outside 0 to 3, which then ends in the same 0 as a layout the engine
    // does not have. The plug-in id is used only for kind 1.
    ParameterLayout* layout = nullptr;
    if (kind == 1)
      layout = engine->engine.getPluginParameterLayout(laneOf(lane), idIn(pluginId));
    else if (kind == 0 || kind == 2 || kind == 3)
      layout = engine->engine.getParameterLayout(laneOf(lane), Fxrack::ProcessingType(kind));
    if (layout == nullptr) return 0;
    // The text is a temporary that ends with this statement, so the callback must copy what it
    // wants to keep. Without a callback the call still returns 1 and so tells whether the layout
    // exists.
    if (callback != nullptr)
      callback(context, juce::JSON::toString(parameterLayoutVar(*layout), true, 15).toRawUTF8());
    return 1;
  });
}

std::int32_t getParameterValueAsText(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                     const char* parameterId, TsoIeFullTextCallback callback, void* context) {
  return guarded("getParameterValueAsText", [&]() -> std::int32_t {
    const juce::String text =
        engine->engine.getParameterValueAsText(laneOf(lane), idIn(pluginId), textIn(parameterId));
    // The pointer is valid only during the callback, as the string belongs to this call.
    if (callback != nullptr) callback(context, text.toRawUTF8());
    return 1;
  });
}

std::int32_t getParameterValue(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                               const char* parameterId, float* value) {
  return guarded("getParameterValue", [&]() -> std::int32_t {
    // A null or empty id is passed on as the null Uuid and does not go through idIn.
    const juce::Uuid id = pluginId == nullptr || pluginId[0] == 0 ? juce::Uuid::null() : idIn(pluginId);
    const float read = engine->engine.getParameterValue(laneOf(lane), id, textIn(parameterId));
    // The return value is 1 whatever was read, so it does not tell whether the parameter exists.
    if (value != nullptr) *value = read;
    return 1;
  });
}

void bringPluginEditorsToFront(TsoIeFullEngine* engine) {
  guarded("bringPluginEditorsToFront", [&] { engine->engine.bringPluginEditorsToFront(); });
}

void setPluginEditorsHidden(TsoIeFullEngine* engine, std::int32_t hidden) {
  guarded("setPluginEditorsHidden", [&] { engine->engine.setPluginEditorsHidden(hidden != 0); });
}

}  // namespace tessaro::capi
