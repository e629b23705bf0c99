// The plug-in host channel's frames and their payloads, as either side reads what the other sent:
// the frame reader over the bytes cut into chunks (first byte: whether this side accepts handles,
// second: the chunk size), then every frame's payload through the message reader and the readers of
// the fields that carry more than a number (description, state, parameter layout, plug-in id).
// A message that reads must write back to bytes that read back to the same bytes; a parameter
// layout that reads must cross again with the same choice texts; and the input as a text of joined
// choice texts splits into texts that join and split back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "effects/foundation/text/outside_text.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/frame_reader.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/parameter_layout_block.h"

namespace ch = tessaro::channel;

namespace {

void checkLayoutCrossesAgain(const juce::var& block) {
  const ParameterLayout layout = tessaro::parameterLayoutFromValueTree(block);
  const ParameterLayout again = tessaro::parameterLayoutFromValueTree(tessaro::toValueTree(layout));
  if (again.size() != layout.size()) std::abort();
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (again.getParameter(i)->options != layout.getParameter(i)->options) std::abort();
}

void checkChoiceTexts(const std::uint8_t* data, std::size_t size) {
  const std::optional<juce::String> joined =
      tessaro::utf8Text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!joined) return;
  const juce::StringArray texts = tessaro::splitChoiceTexts(*joined);
  if (texts.isEmpty() || tessaro::splitChoiceTexts(tessaro::joinChoiceTexts(texts)) != texts) std::abort();
}

void readFields(const juce::ValueTree& message) {
  (void)tessaro::fromXmlTextVar(message.getProperty(ch::pluginDescription));
  (void)tessaro::fromBase64Var(message.getProperty(ch::memoryBlock));
  checkLayoutCrossesAgain(message.getProperty(ch::parameterLayout));
  (void)tessaro::pluginIdOf(message);
  (void)tessaro::messageUuidOf(message);
  for (const juce::ValueTree& child : message) {
    (void)tessaro::pluginIdOf(child);
    (void)float(child.getProperty(ch::value));
  }
}

void readPayload(const juce::MemoryBlock& payload) {
  const std::optional<Message> message = tessaro::readMessage(payload);
  if (!message) return;
  readFields(*message);
  const juce::MemoryBlock written = tessaro::toPayload(*message);
  const std::optional<Message> again = tessaro::readMessage(written);
  if (!again || tessaro::toPayload(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool acceptsHandles = (data[0] & 1) != 0;
  const std::size_t chunk = std::size_t(data[1] % 64) + 1;
  std::span<const std::byte> stream(reinterpret_cast<const std::byte*>(data + 2), size - 2);

  tessaro::FrameReader reader(acceptsHandles);
  tessaro::MessageChannel::Frame frame;
  while (true) {
    const tessaro::FrameReader::Status status = reader.next(frame);
    if (status == tessaro::FrameReader::Status::Broken) break;
    if (status == tessaro::FrameReader::Status::Frame) {
      if (!frame.handles.empty()) std::abort();  // no descriptor was ever appended
      readPayload(frame.payload);
      continue;
    }
    if (stream.empty()) break;
    const std::size_t n = std::min(chunk, stream.size());
    reader.append(stream.first(n));
    stream = stream.subspan(n);
  }
  // The payload alone, as a receiver that already cut the frame reads it.
  readPayload(juce::MemoryBlock(data + 2, size - 2));
  checkChoiceTexts(data + 2, size - 2);
  return 0;
}
