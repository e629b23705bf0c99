#pragma once
// The vocabulary of the plug-in host channel: message types and field names, spoken by the engine
// side of plug-in hosting and by the host server, which is built from the same sources. Every text
// is part of the wire format. Each constant is named after its text and has internal linkage: every
// source file holds its own copies, which compare equal because JUCE pools identifier texts.
#include <juce_core/juce_core.h>

namespace tessaro::channel {

// Message types.
const juce::Identifier hello{"hello"};
const juce::Identifier hostPing{"hostPing"};
const juce::Identifier hostPong{"hostPong"};
const juce::Identifier workgroupChanged{"workgroupChanged"};
const juce::Identifier quit{"quit"};
const juce::Identifier bringPluginEditorsToFront{"bringPluginEditorsToFront"};
const juce::Identifier setPluginEditorsHidden{"setPluginEditorsHidden"};
const juce::Identifier init{"init"};
const juce::Identifier removeLane{"removeLane"};
const juce::Identifier attachSharedMemory{"attachSharedMemory"};
const juce::Identifier detachSharedMemory{"detachSharedMemory"};
const juce::Identifier laneRestored{"laneRestored"};
const juce::Identifier loadPlugin{"loadPlugin"};
const juce::Identifier loadPluginAsync{"loadPluginAsync"};
const juce::Identifier removePlugin{"removePlugin"};
const juce::Identifier setPluginGuiVisibility{"setPluginGuiVisibility"};
const juce::Identifier getPluginGuiVisibility{"getPluginGuiVisibility"};
const juce::Identifier togglePluginGuiVisibility{"togglePluginGuiVisibility"};
const juce::Identifier restorePluginGuiVisibility{"restorePluginGuiVisibility"};
const juce::Identifier getState{"getState"};
const juce::Identifier setState{"setState"};
const juce::Identifier getParameterValueAsText{"getParameterValueAsText"};
const juce::Identifier getParameterValue{"getParameterValue"};
const juce::Identifier getProcessCpuPerformancePerPlugin{"getProcessCpuPerformancePerPlugin"};
const juce::Identifier onPluginParameterChanged{"onPluginParameterChanged"};
const juce::Identifier pluginEditorClosed{"pluginEditorClosed"};
const juce::Identifier pluginEditorMoved{"pluginEditorMoved"};

// Field names.
const juce::Identifier messageUuid{"messageUuid"};
const juce::Identifier laneId{"laneId"};
const juce::Identifier pid{"pid"};
const juce::Identifier buildId{"buildId"};
const juce::Identifier sequence{"sequence"};
const juce::Identifier hidden{"hidden"};
const juce::Identifier slotIndex{"slotIndex"};
const juce::Identifier epoch{"epoch"};
const juce::Identifier restoring{"restoring"};
const juce::Identifier pluginDescription{"pluginDescription"};
const juce::Identifier pluginId{"pluginId"};
const juce::Identifier withoutParameterLayout{"withoutParameterLayout"};
const juce::Identifier pluginGeneration{"pluginGeneration"};
const juce::Identifier pluginSlot{"pluginSlot"};
const juce::Identifier errorMessage{"errorMessage"};
const juce::Identifier parameterLayout{"parameterLayout"};
const juce::Identifier latency{"latency"};
const juce::Identifier groupOrder{"groupOrder"};
const juce::Identifier pluginVisibility{"pluginVisibility"};
const juce::Identifier memoryBlock{"memoryBlock"};
const juce::Identifier parameterId{"parameterId"};
const juce::Identifier value{"value"};
const juce::Identifier fromState{"fromState"};
const juce::Identifier editorX{"editorX"};
const juce::Identifier editorY{"editorY"};
const juce::Identifier requestToken{"requestToken"};

}  // namespace tessaro::channel
