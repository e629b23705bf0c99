/*
 * Hosts one plug-in instance for a lane, from loading through processing to its editor window and
 * saved state. A load creates the instance, brings it to stereo and reads its parameters while the
 * old plug-in stays in place, then swaps the two inside a LaneGate scope. process runs each block
 * through a local buffer and keeps a delay line fed, so that a disabled plug-in still delays by
 * its latency. Parameter values travel both ways through the ParameterLayout, with a time stamp
 * that lets the plug-in's own changes win for a moment.
 */
#include "effects/lanes/plugins/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"
#include "effects/lanes/parameters/nearly_equal.h"
#include "effects/lanes/plugins/plugin_format_manager.h"
#include "effects/lanes/realtime_line.h"
#include "effects/playback/plugin_editor_windows.h"

using tessaro::LogLevel;

namespace {

// How long after a change made by the plug-in itself setParameter goes on dropping incoming
// values.
constexpr double kParameterGuardMs = 250.0;

juce::String descriptionText(const juce::PluginDescription& description) {
  const auto xml = description.createXml();
  return xml == nullptr ? juce::String() : xml->toString();
}

// "<descriptive name> (<format>)".
juce::String formatLabel(const juce::PluginDescription& description) {
  return description.descriptiveName + " (" + description.pluginFormatName + ")";
}

void logBuses(const juce::AudioProcessor& processor) {
  // Leaving early spares the bus queries and the text building when the lines would not be
  // written.
  if (!tessaro::Logger::IsEnabled(LogLevel::Info)) return;
  for (int i = 0; i < processor.getBusCount(true); ++i)
    TSO_LOG(LogLevel::Info, "Input Bus " + juce::String(i) + "\t: " + juce::String(processor.getChannelCountOfBus(true, i)));
  for (int i = 0; i < processor.getBusCount(false); ++i)
    TSO_LOG(LogLevel::Info,
            "Output Bus " + juce::String(i) + "\t: " + juce::String(processor.getChannelCountOfBus(false, i)));
}

// Gives " [1:2]" for mono in and stereo out; the leading space lets it follow a name directly.
juce::String mainChannels(const juce::AudioProcessor& processor) {
  return " [" + juce::String(processor.getMainBusNumInputChannels()) + ":" +
         juce::String(processor.getMainBusNumOutputChannels()) + "]";
}

// Looks at the main buses alone, so a side-chain bus does not affect the answer.
bool mainBusesAreStereo(const juce::AudioProcessor& processor) {
  return processor.getMainBusNumInputChannels() == 2 && processor.getMainBusNumOutputChannels() == 2;
}

}  // namespace

// laneLogSuffix reads the member, as the argument has been moved from by then. Members are
// initialised in the order of their declaration, so laneLabel must be declared before logSuffix,
// and logSuffix before reportName.
Plugin::Plugin(juce::String laneLabel_)
    : laneLabel(std::move(laneLabel_)),
      logSuffix(laneLogSuffix(laneLabel)),
      formatManager(sharedPluginFormatManager()),
      reportName(logSuffix) {
  loadMeasurer.reset(kSampleRate, kBlockSize);
}

// The weak references go first, so that a pending asynchronous load finds no Plugin from here on.
// The layout goes before the instance because its parameters hold plain pointers to the instance's
// own, and the listener is removed while the instance still exists.
Plugin::~Plugin() {
  masterReference.clear();
  midi.clear();
  editorWindow.reset();  // before the instance, so that the editor can still tell its processor
  editorPosition.reset();
  parameterLayout.reset();
  if (instance != nullptr) instance->removeListener(this);
  preparedInstance = nullptr;
  instance.reset();
}

// An empty result means the plug-in is gone and loading may go on; a filled one is the refusal to
// hand back when the gate could not be entered.
std::optional<LoadPluginResult> Plugin::unloadBeforeLoading() {
  LaneGate::StructuralScope change(*gate);
  if (!change) return PluginResult::errorAs<LoadPluginResult>("The lane stays busy, cannot load a plugin", laneLabel);
  unloadUnderGate();
  return std::nullopt;
}

// Checks the request before any instance is created. On success the result serves as a carrier,
// taking the id and description to finalizeLoadPlugin. Instruments are refused here, with one
// exemption by name.
LoadPluginResult Plugin::prepareLoadResult(const juce::PluginDescription& requested, std::optional<juce::Uuid> id) {
  LoadPluginResult pending;
  pending.pluginId = id;
  pending.description = requested;
  if (requested.isInstrument && requested.name != "Loopcloud")
    return PluginResult::errorAs<LoadPluginResult>(
        "Plugin format not supported. Tessaro does not support instruments, only audio effects.\n" +
            formatLabel(requested),
        {});
  return pending;
}

LoadPluginResult Plugin::loadPlugin(const juce::PluginDescription& requested, std::optional<juce::Uuid> id) {
  TSO_LOG(LogLevel::Info, "Loading plugin: " + descriptionText(requested) + logSuffix);
  LoadPluginResult pending = prepareLoadResult(requested, id);
  if (!pending.succeeded()) return pending;
  juce::String error;
  auto created = formatManager->createPluginInstance(requested, kSampleRate, kBlockSize, error);
  // The error text travels inside the pending result, so finalizeLoadPlugin judges this load and
  // an asynchronous one in the same way.
  pending.errorMessage = error;
  return finalizeLoadPlugin(std::move(pending), std::move(created));
}

// Returns nothing when the main buses end up stereo, otherwise the refusal. A failure to set a
// single bus is only logged, because the request for the whole layout further down may still
// succeed.
std::optional<LoadPluginResult> Plugin::configureStereo(juce::AudioPluginInstance& created, const juce::String& name) {
  if (!created.setChannelLayoutOfBus(true, 0, juce::AudioChannelSet::stereo())) {
    logBuses(created);
    TSO_LOG(LogLevel::Info, "Could not initialize input to stereo for " + name);
  }
  if (!created.setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::stereo())) {
    logBuses(created);
    TSO_LOG(LogLevel::Info, "Could not initialize output to stereo for " + name);
  }
  if (mainBusesAreStereo(created)) return std::nullopt;

  // Input and output are now requested together, for plug-ins that accept the pair but not a
  // change of one side alone.
  juce::AudioProcessor::BusesLayout stereo;
  stereo.inputBuses.add(juce::AudioChannelSet::stereo());
  stereo.outputBuses.add(juce::AudioChannelSet::stereo());
  const char* failure = nullptr;
  if (!created.checkBusesLayoutSupported(stereo))
    failure = "Plugin does not support stereo. Tessaro only supports stereo effect plugins.\n";
  else if (!created.setBusesLayout(stereo))
    failure = "Plugin failed to configure channel layout. Tessaro only supports stereo effect plugins.\n";
  else if (!mainBusesAreStereo(created))
    failure = "Plugin failed to configure channel layout correctly. Tessaro only supports stereo effect plugins.\n";
  if (failure == nullptr) return std::nullopt;
  logBuses(created);
  // The text ends with the channel counts the plug-in really has at this point, for example
  // "[1:1]" for one that stayed mono.
  return PluginResult::errorAs<LoadPluginResult>(juce::String(failure) + name + mainChannels(created), {});
}

// Steps that can refuse the new plug-in come before unloadUnderGate, so a failed load leaves the
// present one untouched. A refused instance is destroyed with the parameter that owns it.
LoadPluginResult Plugin::finalizeLoadPlugin(LoadPluginResult pending, std::unique_ptr<juce::AudioPluginInstance> created) {
  // Also refuses when there is no message manager at all, and does not create one by asking.
  if (!juce::MessageManager::existsAndIsCurrentThread())
    return PluginResult::errorAs<LoadPluginResult>("not called from the main thread", laneLabel);

  // A reference into pending, which must therefore not be moved from or changed for the rest of
  // this method.
  const juce::PluginDescription& requested = pending.description;
  // An error text counts as failure even when an instance came with it.
  if (created == nullptr || pending.errorMessage.isNotEmpty()) {
    TSO_LOG(LogLevel::Error, "Audio plugin format manager failed to load the plugin!");
    if (requested.pluginFormatName.isEmpty())
      tessaro::fxrackCheck(false, "Plugin description is empty: " + descriptionText(requested));
    if (requested.fileOrIdentifier.isEmpty())
      tessaro::fxrackCheck(false, "File or identifier is empty: " + descriptionText(requested));
    const juce::String name = requested.descriptiveName.isNotEmpty() ? requested.descriptiveName : requested.name;
    return PluginResult::errorAs<LoadPluginResult>(pending.errorMessage + " (" + name + ", " + requested.pluginFormatName +
                                                       ", '" + requested.fileOrIdentifier + "')",
                                                   {});
  }

  const juce::String name = formatLabel(requested);
  if (auto refusal = configureStereo(*created, name)) return *refusal;

  // Read before the gate is entered, so the lane is not held while the plug-in is asked for the
  // names and steps of its parameters.
  ParameterLayout layout = buildParameterLayout(*created);
  LoadPluginResult result;
  {
    LaneGate::StructuralScope change(*gate);
    if (!change) {
      auto busy = PluginResult::errorAs<LoadPluginResult>("The lane stays busy, cannot load the plugin (" + name + ")",
                                                          laneLabel);
      busy.parameterLayout = std::move(layout);
      return busy;
    }

    // Has to come before the assignments below, since it empties the same fields. It also switches
    // processing off, so a newly loaded plug-in stays bypassed until enableProcessing(true).
    unloadUnderGate();
    instance = std::move(created);
    instance->addListener(this);
    // Kept as the instance describes itself, while the caller gets back the description it asked
    // with.
    description = instance->getPluginDescription();
    // A copy stays here and the original goes to the caller: their stored values are separate, but
    // both point to the same hosted parameters.
    parameterLayout = std::make_unique<ParameterLayout>(layout);
    // Without a requested id, juce::Uuid() makes a new random one, unlike the null id that stands
    // for no plug-in.
    pluginId = pending.pluginId.value_or(juce::Uuid());
    // logName is built from description and pluginId, so both must be set by now.
    loadedName = logName();
    reportName = loadedName + logSuffix;
    result.pluginId = pluginId;
    result.description = requested;
    result.parameterLayout = std::move(layout);

    loadMeasurer.reset(kSampleRate, kBlockSize);
    localBuffer.clear();
    wasProcessing = false;
    // Preparing comes before the latency is read, because a plug-in may settle its latency only
    // once it knows the sample rate and block size.
    instance->prepareToPlay(kSampleRate, kBlockSize);
    instanceLatency.store(instance->getLatencySamples());
    instance->reset();
    // getNumChannels already sees the new instance here, so the buffer fits its wider side: four
    // inputs and two outputs give four channels.
    localBuffer.setSize(getNumChannels(), kBlockSize, false, false, true);
    localBuffer.clear();
    // Reserved here so that latency changes never allocate on the audio thread.
    bypassDelay.setMaxDelay(kLargestLatency);
    // Set last, once the instance is prepared: resetProcessing goes through this pointer and so
    // cannot reset an unprepared instance.
    preparedInstance = instance.get();
  }
  TSO_LOG(LogLevel::Info, "Loading plugin " + requested.fileOrIdentifier + " succes (" + loadedName + ")" + logSuffix);
  return result;
}

// Lists the processor's parameters in their own order. The layout keeps plain pointers to them, so
// those are valid only while the processor lives. addParameter refuses a repeated id, so of two
// parameters with the same id only the first is listed.
ParameterLayout Plugin::buildParameterLayout(juce::AudioProcessor& processor) {
  ParameterLayout layout;
  for (juce::AudioProcessorParameter* parameter : processor.getParameters()) {
    if (parameter == nullptr) {
      TSO_LOG(LogLevel::Error, "Parameter does not exist");
      continue;
    }
    const juce::String name = parameter->getName(1000);
    const int steps = parameter->getNumSteps();
    // An odd step count is only logged; the parameter is still listed with it.
    if (parameter->isDiscrete() && steps > 10000) {
      const auto flag = [](bool value) { return juce::String(value ? 1 : 0); };
      TSO_LOG(LogLevel::Error, "Parameter has an invalid number of steps: " + juce::String(steps) + " (" + name + ")" +
                                   ", isDiscrete=" + flag(parameter->isDiscrete()) + ", " +
                                   " isBoolean=" + flag(parameter->isBoolean()) + ", " +
                                   " isChoice=" + flag(!parameter->getAllValueStrings().isEmpty()) + ", " +
                                   " isMetaParameter=" + flag(parameter->isMetaParameter()) + ", " +
                                   " isAutomatable=" + flag(parameter->isAutomatable()));
    }
    // Stays empty for a continuous parameter. Boolean is tested first, so an on/off parameter that
    // is also discrete gets its step count but no option texts.
    std::optional<int> numSteps;
    juce::StringArray options;
    if (parameter->isBoolean()) {
      numSteps = steps;
    } else if (parameter->isDiscrete()) {
      numSteps = steps;
      options = parameter->getAllValueStrings();
    }
    // These are left out of the layout, so setParameter cannot find them.
    if (name == "Internal" || name.startsWith("MIDI CC ")) continue;
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(parameter);
    const juce::String id = hosted != nullptr ? hosted->getParameterID() : name;
    // Hosted parameters use JUCE's normalised range of 0 to 1. With the External kind the value is
    // clamped but not rounded on reading, even if a step count is given.
    layout.addParameter(Parameter(id, name, Parameter::Type::External, 0.0f, 1.0f, parameter->getDefaultValue(),
                                  numSteps, std::nullopt, options, parameter));
  }
  return layout;
}

// The caller must hold the lane's gate. The window goes before the instance, because its editor
// belongs to that instance, and preparedInstance is cleared before the object it points to is
// released. With nothing loaded it does no harm, which is why loading calls it without asking.
void Plugin::unloadUnderGate() {
  TSO_LOG(LogLevel::Debug, "invoking Plugin::unload()");
  // Logged first, since logName needs the description and id that are cleared further down.
  if (instance != nullptr) TSO_LOG(LogLevel::Info, "Unloading plugin: " + logName() + logSuffix);
  editorWindow.reset();
  editorPosition.reset();
  processingEnabled.store(false);
  preparedInstance = nullptr;
  if (instance != nullptr) instance->removeListener(this);
  instance.reset();
  instanceLatency.store(0);
  description.reset();
  parameterLayout.reset();
  pluginId = juce::Uuid::null();
  loadedName = {};
  reportName = logSuffix;
}

// There is no result to return, so a lane that stays busy is only logged and the plug-in remains
// loaded.
void Plugin::unload() {
  LaneGate::StructuralScope change(*gate);
  if (!change) {
    TSO_LOG(LogLevel::Error, "Cannot unload the plugin, the lane stays busy (" + logName() + ")" + logSuffix);
    return;
  }
  unloadUnderGate();
}

// Joins the name and the part of the id before its first dash, such as "Echo-1a2b3c4d", which
// tells two copies of one plug-in apart. Empty when nothing is loaded.
juce::String Plugin::logName() const {
  if (!description.has_value()) return {};
  return description->name + "-" + pluginId.toDashedString().upToFirstOccurrenceOf("-", false, false);
}

// Reads the stored number instead of asking the instance, so no plug-in code runs here.
int Plugin::getLatency() const { return instance == nullptr ? 0 : instanceLatency.load(); }

// Counts the channels of all buses, not just the main ones, and never gives fewer than two: six
// inputs and two outputs give 6.
int Plugin::getNumChannels() const {
  if (instance == nullptr) return 2;
  return std::max({2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()});
}

// Only sets the flag; process notices the change at its next block and does the resetting there.
void Plugin::enableProcessing(bool on) {
  TSO_LOG(LogLevel::Info, juce::String(on ? "Enabled" : "Disabled") + " plugin processing (" + logName() + ")" + logSuffix);
  processingEnabled.store(on);
}

// Clearing wasProcessing makes the next enabled block call this again and empty the bypass delay
// too.
void Plugin::resetProcessing() {
  loadMeasurer.reset(kSampleRate, kBlockSize);
  if (!localBuffer.hasBeenCleared()) localBuffer.clear();
  wasProcessing = false;
  if (preparedInstance != nullptr) preparedInstance->reset();
}

// Works in place. With no instance the block passes unchanged; with a disabled one it is delayed
// by the plug-in's latency, so switching off does not shift the lane in time.
void Plugin::process(juce::AudioBuffer<float>& block, const AudioPlayhead& lanePlayhead) {
  // The instance is given a pointer to this member, which remains valid between blocks, so the
  // position is copied into it.
  playhead.position = lanePlayhead.position;
  const double start = juce::Time::getMillisecondCounterHiRes();
  const int frames = block.getNumSamples();
  const bool enabled = processingEnabled.load();
  // On the step from off to on, tails left in the plug-in and audio left in the delay line would
  // otherwise be heard again.
  if (enabled && !wasProcessing) {
    resetProcessing();
    bypassDelay.clear();
  }

  if (instance != nullptr) {
    // Clamped to the size reserved at load time, so the resizing below stays within that reserve.
    const int latency = std::clamp(instanceLatency.load(), 0, kLargestLatency);
    // Loading leaves the maximum at kLargestLatency, so the first block after a load normally
    // comes through here and sets the real delay.
    if (bypassDelay.getMaxDelay() != latency) {
      tessaro::writeRealtimeLine(LogLevel::Info, "Plugin::process", "Plugin %s latency changed to %d%s",
                                 loadedName.toRawUTF8(), latency, logSuffix.toRawUTF8());
      bypassDelay.setMaxDelay(latency);
      bypassDelay.setDelay(latency);
    }
    if (!enabled) {
      bypassDelay.process(block);
    } else {
      // The line is fed while the plug-in runs as well, so when processing is switched off it
      // already holds the latest input and the bypass goes on without a gap.
      bypassDelay.push(block);
      // When the local buffer has too few channels or samples, the plug-in is skipped for this
      // block and the input stays in place as the output. Each of the two messages has its own
      // limit.
      if (localBuffer.getNumChannels() < block.getNumChannels()) {
        tessaro::writeRealtimeLine(channelMismatchLimit, LogLevel::Error, "Plugin::process",
                                   "Plugin::process - plugin and local buffer channels do not match : %d, %d, %s%s",
                                   localBuffer.getNumChannels(), block.getNumChannels(), loadedName.toRawUTF8(),
                                   logSuffix.toRawUTF8());
      } else if (localBuffer.getNumSamples() < frames) {
        tessaro::writeRealtimeLine(lengthMismatchLimit, LogLevel::Error, "Plugin::process",
                                   "Plugin::process - plugin and local buffer bufferSize does not match : %d, %d, %s%s",
                                   localBuffer.getNumSamples(), frames, loadedName.toRawUTF8(), logSuffix.toRawUTF8());
      } else {
        // The whole buffer is cleared, so channels that the block does not fill carry silence and
        // not the last output: with four local channels and a stereo block, those are the third
        // and fourth.
        if (!localBuffer.hasBeenCleared()) localBuffer.clear();
        const int channels = std::min(block.getNumChannels(), localBuffer.getNumChannels());
        for (int channel = 0; channel < channels; ++channel) localBuffer.copyFrom(channel, 0, block, channel, 0, frames);
        instance->setPlayHead(&playhead);
        // A plug-in may write events into this buffer, and they must not come back to it as input.
        midi.clear();
        instance->processBlock(localBuffer, midi);
        for (int channel = 0; channel < channels; ++channel) block.copyFrom(channel, 0, localBuffer, channel, 0, frames);
      }
    }
  }
  wasProcessing = enabled;

  const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
  loadMeasurer.registerRenderTime(elapsedMs, frames);
  // A block lasts frames * 1000 / kSampleRate milliseconds, so a factor of 500 gives half of that:
  // 441 frames at 44100 last 10 ms and the limit is 5 ms.
  if (elapsedMs > frames * 500.0 / kSampleRate) reportSlowBlock(elapsedMs);
}

// Gathers the count and the slowest time, and writes one line at most per interval. The text is
// formatted into a fixed buffer on the stack, so nothing is allocated and a long name is cut.
void Plugin::reportSlowBlock(double elapsedMs) {
  ++slowBlocks;
  slowestMs = std::max(slowestMs, elapsedMs);
  const std::uint32_t now = juce::Time::getMillisecondCounter();
  // The flag lets the first slow block be reported at once. Blocks held back here stay in the
  // count and appear in the next line.
  if (slowReported && now - lastSlowReportMs < kSlowReportIntervalMs) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "A single plugin spent more than half of the available audio processing time in %u block(s), the "
                "slowest %d us: %s",
                unsigned(slowBlocks), int(slowestMs * 1000.0), reportName.toRawUTF8());
  tessaro::Logger::WriteRealtime(LogLevel::Warn, "Plugin::process", text);
  slowReported = true;
  lastSlowReportMs = now;
  slowBlocks = 0;
  slowestMs = 0.0;
}

// An id match wins over a name match, so a text that is one parameter's id and another's name
// finds the former.
Parameter* Plugin::findParameter(const juce::String& idOrName) const {
  if (parameterLayout == nullptr) return nullptr;
  if (Parameter* byId = parameterLayout->findParameter(idOrName)) return byId;
  return parameterLayout->findParameterByName(idOrName);
}

// Updates the layout's value and then the hosted parameter. Shortly after the plug-in has changed
// a parameter itself, incoming values are dropped, so that one sent before that change was known
// cannot undo it.
void Plugin::setParameter(const juce::String& parameterId, float value) {
  Parameter* parameter = findParameter(parameterId);
  if (parameter == nullptr) {
    tessaro::writeRealtimeLine(missingParameterLimit, LogLevel::Error, "Plugin::setParameter",
                               "No such parameter exists: \"%s\" (%s)%s", parameterId.toRawUTF8(),
                               loadedName.toRawUTF8(), logSuffix.toRawUTF8());
    return;
  }
  // A NaN would reach the plug-in unchecked.
  if (std::isnan(value)) return;
  const double lastChange = parameter->lastPluginChangeMs.load(std::memory_order_relaxed);
  // Zero means there is no change to guard. After a change at 1000 ms, a value at 1200 is dropped,
  // while one at 1300 is taken and clears the stamp.
  if (lastChange != 0.0) {
    if (juce::Time::getMillisecondCounterHiRes() - lastChange < kParameterGuardMs) return;
    parameter->lastPluginChangeMs.store(0.0, std::memory_order_relaxed);
  }
  parameter->setValue(value);
  juce::AudioProcessorParameter* hosted = parameter->pluginParameter;
  if (hosted == nullptr) return;
  if (tessaro::nearlyEqual(hosted->getValue(), value)) return;
  // setValueNotifyingHost would also call the listeners, this Plugin among them, and the change
  // would then be stamped as the plug-in's own.
  hosted->setValue(value);
}

// Takes up changes reported on the message thread only; a call from another thread is ignored, so
// the layout and the callback are not reached from there.
void Plugin::audioProcessorParameterChanged(juce::AudioProcessor*, int parameterIndex, float newValue) {
  if (!juce::MessageManager::existsAndIsCurrentThread() || instance == nullptr || parameterLayout == nullptr) return;
  const auto& parameters = instance->getParameters();
  if (parameterIndex < 0 || parameterIndex >= parameters.size()) return;
  auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters[parameterIndex]);
  if (hosted == nullptr) return;
  Parameter* parameter = parameterLayout->findParameter(hosted->getParameterID());
  // When the id finds nothing, the parameter is looked up by the hosted object it points to.
  for (std::size_t i = 0; parameter == nullptr && i < parameterLayout->size(); ++i)
    if (parameterLayout->getParameter(i)->pluginParameter == hosted) parameter = parameterLayout->getParameter(i);
  if (parameter == nullptr) return;
  // Stamped before the callback runs, so a setParameter call made from within it already meets the
  // guard.
  parameter->lastPluginChangeMs.store(juce::Time::getMillisecondCounterHiRes(), std::memory_order_relaxed);
  parameter->setValue(newValue);
  if (onParameterChanged) onParameterChanged(pluginId, *parameter);
}

// A remembered position wins; without one the window is centred on the primary display, and with
// no display it stays where it is.
void Plugin::placeNewWindow() {
  if (editorPosition.has_value()) {
    editorWindow->setTopLeftPosition(*editorPosition);
    return;
  }
  if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    editorWindow->setCentrePosition(display->userArea.getWidth() / 2, display->userArea.getHeight() / 2);
}

// Any request other than Visible closes the window and is itself kept as the state, which lets
// restoreGuiVisibility tell the kinds of hiding apart.
PluginResult Plugin::setGuiVisibility(PluginVisibility requested) {
  PluginResult result = PluginResult::success(pluginId);
  if (requested != PluginVisibility::Visible) {
    // With no window open the state is left alone, so hiding all editors does not mark one that
    // was already closed, and restoring will not open it.
    if (editorWindow == nullptr) return result;
    TSO_LOG(LogLevel::Info, "setGuiVisibility - removing plugin window (" + logName() + ")" + logSuffix);
    editorWindow.reset();
    visibility = requested;
    TSO_LOG(LogLevel::Info, "setGuiVisibility - plugin window removed" + logSuffix);
    return result;
  }
  if (instance == nullptr) {
    TSO_LOG(LogLevel::Error, "setGuiVisibility - trying to show a plugin window while no plugin is loaded" + logSuffix);
    return PluginResult{std::nullopt, "No plugin is loaded"};
  }

  TSO_LOG(LogLevel::Info, "setGuiVisibility - creating plugin window (" + logName() + ")" + logSuffix);
  if (editorWindow == nullptr) {
    const bool scaleForDisplay = description.has_value() && description->pluginFormatName == "VST3";
    // A window needs an editor of its own: a plug-in without one, or whose editor is active
    // elsewhere, cannot show.
    juce::AudioProcessorEditor* editor =
        instance->getActiveEditor() == nullptr ? instance->createEditorIfNeeded() : nullptr;
    if (editor == nullptr) return PluginResult::error("The plugin has no editor to show (" + logName() + ")", laneLabel);
    editorWindow = std::make_unique<PluginWindow>(editor, editorPosition, scaleForDisplay);
    // Resetting editorWindow destroys the window whose callback is running, and this function with
    // it, so it must stay the last statement. The state is set first, so onEditorClosed already
    // sees the editor as hidden.
    editorWindow->onClose = [this] {
      visibility = PluginVisibility::Hidden;
      if (onEditorClosed) onEditorClosed(pluginId);
      editorWindow.reset();
    };
    // Placed before onMoved is set, so this first placement is not reported as a move.
    placeNewWindow();
    editorWindow->onMoved = [this](juce::Point<int> screenPosition) {
      editorPosition = screenPosition;
      if (onEditorMoved) onEditorMoved(pluginId, screenPosition);
    };
    editorWindow->addToDesktop();
  }
  // While PluginEditorWindows reports hidden, the window is created but not shown here; the state
  // becomes Visible all the same.
  if (PluginEditorWindows::isHidden()) {
    editorWindow->setAlwaysOnTop(true);
  } else {
    editorWindow->setVisible(true);
    editorWindow->ensureAlwaysOnTop();
  }
  visibility = PluginVisibility::Visible;
  TSO_LOG(LogLevel::Info, "setGuiVisibility - plugin window created" + logSuffix);
  return result;
}

std::optional<LoadPluginResult> Plugin::loadPluginAsync(const juce::PluginDescription& requested,
                                                        std::optional<juce::Uuid> id,
                                                        std::function<void(LoadPluginResult)> completion) {
  TSO_LOG(LogLevel::Info, "Loading plugin async: " + descriptionText(requested) + logSuffix);
  LoadPluginResult pending = prepareLoadResult(requested, id);
  // A refusal at this point is returned directly, and the completion is not called. It is not
  // called either if this Plugin is destroyed before the instance arrives.
  if (!pending.succeeded()) return pending;
  // Created first and swapped in only when ready, as loadPlugin does: the loaded plug-in (if any)
  // keeps playing meanwhile and stays when the new one fails.
  pendingLoad = requested;
  juce::WeakReference<Plugin> self(this);
  formatManager->createPluginInstanceAsync(
      requested, kSampleRate, kBlockSize,
      [self, pending = std::move(pending), completion = std::move(completion)](
          std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& error) mutable {
        Plugin* plugin = self.get();
        // A Plugin destroyed meanwhile takes nothing: the instance goes with this callback.
        if (plugin == nullptr) return;
        // Cleared before finishing, so the completion no longer finds this load pending.
        plugin->pendingLoad.reset();
        pending.errorMessage = error;
        // JUCE delivers the new instance on the message thread, which finalizeLoadPlugin requires.
        LoadPluginResult result = plugin->finalizeLoadPlugin(std::move(pending), std::move(created));
        if (completion) completion(std::move(result));
      });
  return std::nullopt;
}

juce::String Plugin::getParameterValueAsText(const juce::String& parameterId) const {
  const Parameter* parameter = findParameter(parameterId);
  if (parameter == nullptr) {
    TSO_LOG(LogLevel::Error, "No such parameter exists: \"" + parameterId + "\" (" + loadedName + ")" + logSuffix);
    return {};
  }
  if (parameter->pluginParameter == nullptr) return {};
  // Joins the plug-in's own text and unit, for example "-6.0 dB"; with an empty unit the space
  // remains at the end.
  return parameter->pluginParameter->getCurrentValueAsText() + " " + parameter->pluginParameter->getLabel();
}

float Plugin::getParameterValue(const juce::String& parameterId) const {
  const Parameter* parameter = findParameter(parameterId);
  if (parameter == nullptr) {
    TSO_LOG(LogLevel::Error, "No such parameter exists: \"" + parameterId + "\" (" + loadedName + ")" + logSuffix);
    return 0.0f;
  }
  // Asks the hosted parameter, not the layout's stored copy. Zero is also the answer for an
  // unknown parameter, so it does not prove that one exists.
  return parameter->pluginParameter == nullptr ? 0.0f : parameter->pluginParameter->getValue();
}

PluginVisibilityResult Plugin::getGuiVisibility() {
  if (instance == nullptr)
    return PluginResult::errorAs<PluginVisibilityResult>("cannot retreive plugin visibility if no plugin is loaded",
                                                         laneLabel);
  // A window must exist exactly when the state is Visible; a mismatch either way is reported as an
  // error, and toggling then stops too.
  if ((editorWindow != nullptr) != (visibility == PluginVisibility::Visible))
    return PluginResult::errorAs<PluginVisibilityResult>("plugin visibility state is out of sync! (" + logName() + ")",
                                                         laneLabel);
  PluginVisibilityResult result;
  result.pluginId = pluginId;
  result.visibility = visibility;
  return result;
}

// Both hidden states lead to Visible. The returned visibility is the one asked for, even when the
// change failed, so the error has to be looked at first.
PluginVisibilityResult Plugin::toggleGuiVisibility() {
  PluginVisibilityResult current = getGuiVisibility();
  if (!current.succeeded()) return current;
  const PluginVisibility next =
      current.visibility == PluginVisibility::Visible ? PluginVisibility::Hidden : PluginVisibility::Visible;
  const PluginResult changed = setGuiVisibility(next);
  PluginVisibilityResult result;
  result.pluginId = changed.pluginId;
  result.errorMessage = changed.errorMessage;
  result.visibility = next;
  return result;
}

void Plugin::restoreGuiVisibility() {
  // An editor hidden on its own has the state Hidden and stays closed.
  if (visibility == PluginVisibility::HiddenByHideAll) setGuiVisibility(PluginVisibility::Visible);
}

bool Plugin::isVST3() const {
  return instance != nullptr && description.has_value() && description->pluginFormatName == "VST3";
}

// A VST3 plug-in receives parameter changes along with a processing call, so a block of no samples
// hands them over without making sound. isVST3 also ensures there is an instance.
void Plugin::flushParameterChanges() {
  if (!isVST3()) return;
  juce::AudioBuffer<float> empty(getNumChannels(), 0);
  juce::MidiBuffer noMidi;
  instance->processBlock(empty, noMidi);
}

// Flushing comes first, so the saved state includes values set since the last block; readState
// alone does not flush.
GetPluginStateResult Plugin::getState() {
  flushParameterChanges();
  return readState();
}

GetPluginStateResult Plugin::readState() {
  TSO_LOG(LogLevel::Info, "getState: " + logName() + logSuffix);
  if (instance == nullptr)
    return PluginResult::errorAs<GetPluginStateResult>("tried to get plugin state but no plugin is loaded", laneLabel);
  GetPluginStateResult result;
  instance->suspendProcessing(true);
  instance->getStateInformation(result.state);
  instance->suspendProcessing(false);
  return result;
}

PluginResult Plugin::setState(const juce::MemoryBlock& state) {
  if (instance == nullptr)
    return PluginResult::error("setState : tried to set state but no plugin is loaded", laneLabel);
  TSO_LOG(LogLevel::Info, "setState: " + logName() + logSuffix);
  instance->suspendProcessing(true);
  instance->setStateInformation(state.getData(), int(state.getSize()));
  instance->suspendProcessing(false);
  // Done after the state is set, because setting it can itself report changes and stamp them; a
  // leftover stamp would make setParameter drop values for the next 250 ms.
  if (parameterLayout != nullptr)
    for (std::size_t i = 0; i < parameterLayout->size(); ++i)
      parameterLayout->getParameter(i)->lastPluginChangeMs.store(0.0, std::memory_order_relaxed);
  TSO_LOG(LogLevel::Debug, "setState done");
  return PluginResult::success(pluginId);
}
