#pragma once
// A message of the plug-in host channel: a juce::ValueTree whose type is the message type and whose
// properties are its fields (the names in effects/foundation/vocabulary/plugin_host_channel_ids.h). Every
// message made here carries a fresh "messageUuid" (32 lower-case hexadecimal digits); a reply is the
// request tree itself with its results added. Copies share one tree, as ValueTree copies do.
#include <optional>

#include <juce_data_structures/juce_data_structures.h>

using Message = juce::ValueTree;

namespace tessaro {

// A fresh tree of the type with a new "messageUuid".
Message newMessage(const juce::Identifier& type);

// "messageUuid" parsed as a juce::Uuid (the null id when absent).
juce::Uuid messageUuidOf(const Message& message);

// The payload of a frame: the tree as juce::ValueTree::writeToStream writes it.
juce::MemoryBlock toPayload(const Message& message);
// The message a payload holds, read only within the payload's bytes; empty when the payload is not
// one valid tree.
std::optional<Message> readMessage(const juce::MemoryBlock& payload);
std::optional<Message> readMessage(const void* data, std::size_t size);

}  // namespace tessaro
