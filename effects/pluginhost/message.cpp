/*
 * Builds message trees tagged with a fresh id and converts them to and from frame payloads,
 * leaving the checks on incoming bytes to readValueTree.
 */
#include "effects/pluginhost/message.h"

#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/message_tree_reader.h"

namespace tessaro {

Message newMessage(const juce::Identifier& type) {
  Message message(type);
  message.setProperty(channel::messageUuid, juce::Uuid().toString(), nullptr);
  return message;
}

juce::Uuid messageUuidOf(const Message& message) {
  if (!message.hasProperty(channel::messageUuid)) return juce::Uuid::null();
  return juce::Uuid(message.getProperty(channel::messageUuid).toString());
}

juce::MemoryBlock toPayload(const Message& message) {
  juce::MemoryBlock payload;
  {
    // The inner scope matters: the stream over-allocates while writing and trims the block to the
    // written size only when it is destroyed, which must happen before the return.
    juce::MemoryOutputStream stream(payload, false);
    message.writeToStream(stream);
  }
  return payload;
}

std::optional<Message> readMessage(const juce::MemoryBlock& payload) {
  return readMessage(payload.getData(), payload.getSize());
}

std::optional<Message> readMessage(const void* data, std::size_t size) { return readValueTree(data, size); }

}  // namespace tessaro
