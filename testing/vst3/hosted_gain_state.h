#pragma once
// States of the test plug-ins as a host reads and writes them: JUCE's VST3 hosting wraps the
// plug-in's own chunk (its gain and latency, then the bytes of ballast it keeps) in a small XML
// document, which tests build and take apart to try states of any size.
#include <cstddef>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tso_test_vst3 {

inline juce::MemoryBlock hostedGainState(float gain, std::size_t ballastBytes) {
  juce::MemoryOutputStream chunk;
  chunk.writeFloat(gain);
  chunk.writeInt(0);
  juce::MemoryBlock ballast(ballastBytes);
  for (std::size_t i = 0; i < ballastBytes; ++i) ballast[i] = char(i * 131 + (i >> 12));
  chunk.write(ballast.getData(), ballast.getSize());
  juce::XmlElement wrapped("VST3PluginState");
  wrapped.createNewChildElement("IComponent")->addTextElement(chunk.getMemoryBlock().toBase64Encoding());
  juce::MemoryBlock state;
  juce::AudioProcessor::copyXmlToBinary(wrapped, state);
  return state;
}

// The plug-in's own chunk inside a hosted state; empty when there is none.
inline juce::MemoryBlock chunkOf(const juce::MemoryBlock& state) {
  juce::MemoryBlock chunk;
  if (const std::unique_ptr<juce::XmlElement> xml =
          juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize())))
    if (const juce::XmlElement* component = xml->getChildByName("IComponent"))
      chunk.fromBase64Encoding(component->getAllSubText());
  return chunk;
}

}  // namespace tso_test_vst3
