// The plug-in entries of the C table: loads (waiting and deferred), removal, the processing switch,
// states as JUCE base-64 text, the plug-in list directory and the Loopcloud slot.
#include <array>
#include <cstdint>

#include <juce_events/juce_events.h>

#include "effects/capi/full_c_abi.h"
#include "effects/capi/tso_ie_full_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/foundation/text/outside_text.h"

using tessaro::LogLevel;

namespace tessaro::capi {
namespace {

// A negative lane becomes a huge index, so it cannot pass for a low lane; the load functions
// refuse negative lanes before they get here.
std::size_t laneOf(std::int32_t lane) { return std::size_t(std::int64_t(lane)); }

// Copies the caller's texts, so the record need not outlive the call. Null fields become empty,
// and a field that is not valid UTF-8 throws, which the calling entry's barrier turns into its
// zero result. The record says effect where JUCE says instrument, so the flag is inverted.
juce::PluginDescription toDescription(const TsoIeFullPluginDescription& record) {
  juce::PluginDescription description;
  description.name = textIn(record.name);
  description.pluginFormatName = textIn(record.formatName);
  description.manufacturerName = textIn(record.manufacturer);
  description.version = textIn(record.version);
  description.fileOrIdentifier = textIn(record.fileOrIdentifier);
  description.uniqueId = record.uniqueId;
  description.descriptiveName = textIn(record.descriptiveName);
  description.isInstrument = record.isEffect == 0;
  return description;
}

// Null and empty both mean that the caller names no id, which is different from handing on the
// null id.
std::optional<juce::Uuid> optionalId(const char* id) {
  if (id == nullptr || id[0] == 0) return std::nullopt;
  return idIn(id);
}

// Float and External values stay fractional; the other types are cut to whole numbers, so 3.7 is
// written as 3 and a step or choice reads as an integer in the JSON.
juce::var number(const Parameter& parameter, float value) {
  const bool floating = parameter.type == Parameter::Type::Float || parameter.type == Parameter::Type::External;
  return floating ? juce::var(double(value)) : juce::var(juce::int64(value));
}

}  // namespace

juce::var pluginDescriptionVar(const juce::PluginDescription& description) {
  auto object = std::make_unique<juce::DynamicObject>();
  const juce::String& file = description.fileOrIdentifier;
  // An Audio Unit is named by an identifier and not by a path, so it is kept whole. For other
  // formats the name is the file's without folder and extension: /fx/Reverb.vst3 gives Reverb.
  object->setProperty("name", file.startsWith("AudioUnit")
                                  ? file
                                  : juce::File::createFileWithoutCheckingPath(file).getFileNameWithoutExtension());
  object->setProperty("pluginName", description.name);
  object->setProperty("path", file);
  object->setProperty("format", description.pluginFormatName);
  object->setProperty("identifierString", description.createIdentifierString());
  object->setProperty("manufacturerName", description.manufacturerName);
  object->setProperty("version", description.version);
  object->setProperty("fileOrIdentifier", file);
  object->setProperty("uniqueId", description.uniqueId);
  object->setProperty("xml", description.createXml()->toString());
  object->setProperty("descriptiveName", description.descriptiveName);
  object->setProperty("isEffect", !description.isInstrument);
  // Extra inputs are allowed, extra outputs are not: 4 in and 2 out counts as stereo, 0 in and 2
  // out does not.
  object->setProperty("isStereo", description.numInputChannels >= 2 && description.numOutputChannels == 2);
  return juce::var(object.release());
}

// The array keeps the layout's order. The center, options and numSteps keys appear only where the
// parameter has them, so a reader must treat them as optional.
juce::var parameterLayoutVar(const ParameterLayout& layout) {
  juce::Array<juce::var> parameters;
  for (std::size_t index = 0; index < layout.size(); ++index) {
    const Parameter& parameter = *layout.getParameter(index);
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("name", parameter.name);
    object->setProperty("parameterId", parameter.id);
    object->setProperty("type", int(parameter.type));
    object->setProperty("min", number(parameter, parameter.min));
    object->setProperty("max", number(parameter, parameter.max));
    object->setProperty("default", number(parameter, parameter.defaultValue));
    if (parameter.centerValue) object->setProperty("center", number(parameter, *parameter.centerValue));
    if (!parameter.options.isEmpty()) {
      juce::Array<juce::var> options;
      for (const juce::String& option : parameter.options) options.add(option);
      object->setProperty("options", options);
    }
    if (parameter.numSteps) object->setProperty("numSteps", *parameter.numSteps);
    parameters.add(juce::var(object.release()));
  }
  return parameters;
}

// The errorMessage key is present in every result. The description comes only together with a
// parameter layout, so readers should not expect it after a failed search.
juce::String loadResultText(const LoadPluginResult& result) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("errorMessage", result.errorMessage);
  if (result.pluginId) object->setProperty("pluginId", result.pluginId->toDashedString());
  if (result.parameterLayout) {
    object->setProperty("parameterLayout", parameterLayoutVar(*result.parameterLayout));
    object->setProperty("description", pluginDescriptionVar(result.description));
  }
  // One line of JSON, with up to 15 decimal places for fractional values.
  return juce::JSON::toString(juce::var(object.release()), true, 15);
}

// Reads the form that getPluginState hands out: the byte count in decimal, a dot, then six bits a
// character. For 1.AA each A is 1, so the bits add up to 1 + 64 and the single byte is 65. Any
// departure from the form gives no value and never a partial block.
std::optional<juce::MemoryBlock> decodeStateText(const juce::String& text) {
  // One pass over the bytes: a state text can be hundreds of megabytes, and a check character by
  // character against the alphabet's text took seconds.
  const char* bytes = text.toRawUTF8();
  const std::size_t length = text.getNumBytesAsUTF8();
  std::size_t dot = 0;
  // A long run of digits may wrap this unsigned value, which does no harm, as more than ten digits
  // are refused below. Ten digits times 8 still fit in 64 bits.
  std::uint64_t size = 0;
  while (dot < length && bytes[dot] >= '0' && bytes[dot] <= '9') size = size * 10 + std::uint64_t(bytes[dot++] - '0');
  if (dot == 0 || dot > 10 || dot == length || bytes[dot] != '.') return std::nullopt;
  // JUCE's memory-block alphabet, as values 0 to 63.
  static const std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    for (int i = 0; i < 64; ++i) values[std::size_t(static_cast<unsigned char>(alphabet[i]))] = std::int8_t(i);
    return values;
  }();
  const std::size_t encoded = length - dot - 1;
  // The character count must be exactly the bits rounded up to sixes: 3 bytes need (24 + 5) / 6 =
  // 4 characters. The check stands before the allocation, so a short text that claims a huge size
  // never reserves that memory. A size of 0 needs no characters and gives an empty block.
  if (std::uint64_t(encoded) != (size * 8 + 5) / 6) return std::nullopt;
  juce::MemoryBlock block(std::size_t(size), true);
  auto* out = static_cast<std::uint8_t*>(block.getData());
  std::size_t written = 0;
  std::uint32_t pending = 0;
  int pendingBits = 0;
  for (std::size_t i = dot + 1; i < length; ++i) {
    // The cast keeps bytes above 127 from becoming negative indexes.
    const std::int8_t value = kValues[static_cast<unsigned char>(bytes[i])];
    if (value < 0) return std::nullopt;
    // Six bits a character, filled into the block from its lowest bit up.
    pending |= std::uint32_t(value) << pendingBits;
    pendingBits += 6;
    if (pendingBits >= 8) {
      // The lowest eight bits form the next byte and the rest wait for the following characters,
      // so pending never holds more than 13 bits.
      if (written < size) out[written++] = std::uint8_t(pending);
      pending >>= 8;
      pendingBits -= 8;
    }
  }
  if (pendingBits > 0 && written < size) out[written] = std::uint8_t(pending);
  return block;
}

// Any nonzero enabled switches processing on. The result is 1 only when the engine reports
// success; an exception also reads as 0.
std::int32_t enablePluginProcessing(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                    std::int32_t enabled) {
  return guarded("enablePluginProcessing", [&]() -> std::int32_t {
    return engine->engine.enablePluginProcessing(laneOf(lane), idIn(pluginId), enabled != 0).succeeded()
               ? 1
               : 0;
  });
}

// Takes no engine handle, so the directory is not set for one engine alone.
void setPluginScannerDirectory(const char* directory) {
  guarded("setPluginScannerDirectory", [directory] {
    pluginScanDirectory().set(pathFileOrMissing(textIn(directory), "setPluginScannerDirectory"));
  });
}

// Searches for the plug-in and loads it before returning. The callback runs once, inside the call,
// with the result of the search if that failed and otherwise of the load. Null descriptions and
// negative lanes return 0 without a callback.
std::int32_t loadPlugin(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullPluginDescription* description,
                        const char* pluginId, TsoIeFullTextCallback callback, void* context) {
  return guarded("loadPlugin", [&]() -> std::int32_t {
    if (description == nullptr || lane < 0) return 0;
    LoadPluginResult result = engine->engine.findPluginToLoad(toDescription(*description),
                                                              textIn(description->savedDescription), juce::String(lane));
    // The load uses the description that the search found, not the caller's record, and its result
    // replaces the search's.
    if (result.succeeded()) result = engine->engine.loadPlugin(laneOf(lane), result.description, optionalId(pluginId));
    if (callback != nullptr) callback(context, loadResultText(result).toRawUTF8());
    return result.succeeded() ? 1 : 0;
  });
}

// Returns 0 for refused arguments and otherwise a ticket, which says only that the request was
// taken up and not that the load succeeded. The outcome comes through the callback, with the same
// ticket.
std::uint32_t loadPluginAsync(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullPluginDescription* description,
                              const char* pluginId, TsoIeFullLoadCompletionCallback callback, void* context) {
  if (engine == nullptr || description == nullptr || lane < 0) return 0;
  // The ticket is drawn before any work because the callback may run inside this call, before the
  // caller has the return value. Callers should match on the ticket they are handed.
  const std::uint32_t ticket = ++engine->loadTicket;
  guarded("loadPluginAsync", [&] {
    // The lane is made first, so it exists even when the plug-in is not found.
    engine->engine.getOrCreateFxrackInstance(laneOf(lane));
    const std::optional<juce::Uuid> id = optionalId(pluginId);
    const LoadPluginResult found = engine->engine.findPluginToLoad(
        toDescription(*description), textIn(description->savedDescription), juce::String(lane));
    if (!found.succeeded()) {
      if (callback != nullptr) callback(context, ticket, loadResultText(found).toRawUTF8());
      return;
    }
    // The completion may run long after this call, so it holds no engine pointer, only copies of
    // the callback, context and ticket and of alive. Once that flag is false the caller's callback
    // is left alone.
    std::function<void(LoadPluginResult)> completion = [callback, context, ticket,
                                                        alive = engine->alive](LoadPluginResult result) {
      if (!alive->load() || callback == nullptr) return;
      callback(context, ticket, loadResultText(result).toRawUTF8());
    };
    const std::optional<LoadPluginResult> atOnce =
        engine->engine.loadPluginAsync(laneOf(lane), found.description, id, std::move(completion));
    // A value here means that the engine answered at once; with none, the report is left to the
    // completion.
    if (atOnce && callback != nullptr) callback(context, ticket, loadResultText(*atOnce).toRawUTF8());
  });
  return ticket;
}

std::int32_t removePlugin(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId) {
  return guarded("removePlugin", [&]() -> std::int32_t {
    return engine->engine.removePlugin(laneOf(lane), idIn(pluginId)).succeeded() ? 1 : 0;
  });
}

// The callback runs only on success, so a 0 comes without a text. The text is a temporary that
// lasts until the callback returns, and setPluginState accepts the same form.
std::int32_t getPluginState(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                            TsoIeFullTextCallback callback, void* context) {
  return guarded("getPluginState", [&]() -> std::int32_t {
    const GetPluginStateResult state = engine->engine.getPluginState(laneOf(lane), idIn(pluginId));
    if (!state.succeeded()) return 0;
    if (callback != nullptr) callback(context, state.state.toBase64Encoding().toRawUTF8());
    return 1;
  });
}

std::int32_t setPluginState(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId, const char* state) {
  return guarded("setPluginState", [&]() -> std::int32_t {
    // Decoding comes before any call to the engine, so a malformed text leaves the plug-in's state
    // as it was. A null state reads as empty and is refused, since it does not start with a digit.
    const std::optional<juce::MemoryBlock> block = decodeStateText(textIn(state));
    if (!block) {
      TSO_LOG(LogLevel::Error, "setPluginState: the state is not in the expected format");
      return 0;
    }
    return engine->engine.setPluginState(laneOf(lane), idIn(pluginId), *block).succeeded() ? 1 : 0;
  });
}

// Unlike getPluginState, this calls back on failure too, so the caller can read the error message.
std::int32_t openLoopcloud(TsoIeFullEngine* engine, TsoIeFullTextCallback callback, void* context) {
  return guarded("openLoopcloud", [&]() -> std::int32_t {
    const LoadPluginResult result = engine->engine.openLoopcloud();
    if (callback != nullptr) callback(context, loadResultText(result).toRawUTF8());
    return result.succeeded() ? 1 : 0;
  });
}

// The gain goes on as given; no range is applied here.
void setLoopcloudVolume(TsoIeFullEngine* engine, float gain) { engine->engine.setLoopcloudVolume(gain); }

// The last field, a pointer at 64, ends the record at 72. A field that moved would make the
// entries read the wrong text from the caller's memory.
static_assert(sizeof(TsoIeFullPluginDescription) == 72 && offsetof(TsoIeFullPluginDescription, uniqueId) == 40 &&
                  offsetof(TsoIeFullPluginDescription, descriptiveName) == 48 &&
                  offsetof(TsoIeFullPluginDescription, isEffect) == 56 &&
                  offsetof(TsoIeFullPluginDescription, savedDescription) == 64,
              "the plug-in description record is 72 bytes");

}  // namespace tessaro::capi
