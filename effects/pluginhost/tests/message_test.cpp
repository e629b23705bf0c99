// Messages of the plug-in host channel: the payload form in both directions through a real child,
// the strict reading of payloads from another process, and the value forms of descriptions, states
// and parameter layouts.
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/message_tree_reader.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/parameter_layout_block.h"
#include "effects/pluginhost/tests/channel_test_support.h"
#include "effects/playback/tests/log_capture.h"

namespace {

using namespace std::chrono_literals;
namespace ch = tessaro::channel;

// Writes the tree with JUCE's own writer, not the channel's, so that a test can compare the
// channel's bytes with an independent source.
juce::MemoryBlock juceWritten(const juce::ValueTree& tree) {
  juce::MemoryBlock block;
  juce::MemoryOutputStream stream(block, false);
  tree.writeToStream(stream);
  // The stream lets the block grow ahead of what is written. Flushing trims it to the written
  // size, which has to happen before the block is returned, as the stream is destroyed only after
  // that.
  stream.flush();
  return block;
}

// One message of every type with the fields that type carries, valued as the channel values them.
std::vector<Message> everyMessageType() {
  // One id serves every entry that names a plug-in, so two entries with the same id do not mean
  // the messages belong together.
  const juce::String id = juce::Uuid().toDashedString();
  juce::PluginDescription description;
  description.name = "TsoGain";
  description.pluginFormatName = "VST3";
  description.fileOrIdentifier = "/plugins/TsoGain.vst3";
  description.uniqueId = 1234;
  // The length is given because the state holds a zero byte, at which a plain C string would end.
  juce::MemoryBlock state("\x01\x02\x00\xff", 4);
  // An External parameter without a plug-in parameter behind it: the null pointer goes together
  // with the final true, which marks it as belonging to a remote plug-in.
  ParameterLayout layout(std::vector<Parameter>{Parameter("gain", "Gain", Parameter::Type::External, 0.0f, 1.0f, 0.5f,
                                                          std::nullopt, std::nullopt, {}, nullptr, true)});
  using Fields = std::vector<std::pair<juce::Identifier, juce::var>>;
  // The C++ type of each value picks its form in the payload. A juce::int64 is written in eight
  // bytes and a plain int in four, so pids, epochs, tokens and generations are cast here while
  // slots, latencies and positions are not.
  const std::vector<std::pair<juce::Identifier, Fields>> table = {
      {ch::hello, {{ch::pid, juce::int64(4242)}, {ch::buildId, "0123456789abcdef"}}},
      {ch::hostPing, {{ch::sequence, 7}}},
      {ch::hostPong, {{ch::sequence, 7}}},
      {ch::workgroupChanged, {}},
      {ch::quit, {}},
      {ch::bringPluginEditorsToFront, {}},
      {ch::setPluginEditorsHidden, {{ch::hidden, true}}},
      {ch::init, {{ch::laneId, "3"}}},
      {ch::removeLane, {}},
      {ch::attachSharedMemory, {{ch::slotIndex, 2}, {ch::epoch, juce::int64(5)}, {ch::restoring, false}}},
      {ch::detachSharedMemory, {}},
      {ch::laneRestored, {}},
      {ch::loadPlugin,
       {{ch::pluginDescription, tessaro::toXmlTextVar(description)},
        {ch::pluginId, id},
        {ch::withoutParameterLayout, true},
        {ch::requestToken, juce::int64(99)},
        {ch::errorMessage, ""},
        {ch::parameterLayout, tessaro::toValueTree(layout)},
        {ch::pluginGeneration, juce::int64(3)},
        {ch::pluginSlot, 1},
        {ch::latency, 64},
        {ch::groupOrder, id}}},
      {ch::loadPluginAsync, {{ch::pluginDescription, tessaro::toXmlTextVar(description)}, {ch::requestToken, juce::int64(1)}}},
      {ch::removePlugin, {{ch::pluginId, id}, {ch::latency, 0}, {ch::groupOrder, ""}}},
      {ch::setPluginGuiVisibility, {{ch::pluginId, id}, {ch::pluginVisibility, 1}, {ch::editorX, 10}, {ch::editorY, -20}}},
      {ch::getPluginGuiVisibility, {{ch::pluginId, id}, {ch::pluginVisibility, 2}}},
      {ch::togglePluginGuiVisibility, {{ch::pluginId, id}}},
      {ch::restorePluginGuiVisibility, {}},
      {ch::getState, {{ch::pluginId, id}, {ch::memoryBlock, tessaro::toBase64Var(state)}}},
      {ch::setState, {{ch::pluginId, id}, {ch::memoryBlock, tessaro::toBase64Var(state)}, {ch::requestToken, juce::int64(2)}}},
      {ch::getParameterValueAsText, {{ch::pluginId, id}, {ch::parameterId, "gain"}, {ch::value, "0.5 dB"}}},
      {ch::getParameterValue, {{ch::pluginId, id}, {ch::parameterId, "gain"}, {ch::value, 0.25}}},
      {ch::getProcessCpuPerformancePerPlugin, {}},
      {ch::onPluginParameterChanged, {{ch::pluginId, id}, {ch::parameterId, "gain"}, {ch::value, 0.75}, {ch::fromState, true}}},
      {ch::pluginEditorClosed, {{ch::pluginId, id}}},
      {ch::pluginEditorMoved, {{ch::pluginId, id}, {ch::editorX, 5}, {ch::editorY, 6}}},
  };
  std::vector<Message> messages;
  for (const auto& [type, fields] : table) {
    Message message = tessaro::newMessage(type);
    for (const auto& [name, value] : fields) message.setProperty(name, value, nullptr);
    // This type has no fields of its own in the table, since its content is one child per plug-in.
    // It is the only message here with a child, so it alone takes nested messages through the
    // round trip.
    if (type == ch::getProcessCpuPerformancePerPlugin) {
      Message child = tessaro::newMessage("plugin");
      tessaro::setPluginId(child, juce::Uuid());
      child.setProperty(ch::value, 12.5, nullptr);
      message.appendChild(child, nullptr);
    }
    messages.push_back(message);
  }
  return messages;
}

// Sends every message to a child process, collects what comes back through the channel's frame
// handler, and compares each echo with the message sent at the same position.
TEST(Message, EveryTypeCrossesToAChildAndBackUnchanged) {
  const std::vector<Message> messages = everyMessageType();
  // Pins the size of the table, so that an entry added or dropped there has to be acknowledged
  // here.
  ASSERT_EQ(messages.size(), 27u);
  auto child = pluginhost_testing::startChild("echo");
  ASSERT_TRUE(child.process) << child.error;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<juce::MemoryBlock> echoed;
  child.channel->start(
      [&](tessaro::MessageChannel::Frame& frame) {
        // The handler can run while the test is still sending or already waiting, so the lock
        // guards the list. The payload is copied because the frame is only lent to the handler by
        // reference.
        std::lock_guard<std::mutex> lock(mutex);
        echoed.push_back(frame.payload);
        arrived.notify_all();
      },
      [] {});
  for (const Message& message : messages) ASSERT_TRUE(child.channel->send(1, tessaro::toPayload(message)));
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers echoes that arrived before the wait began as well as spurious wake-ups.
    // The time limit turns a lost message into a failure instead of a hang.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return echoed.size() == messages.size(); }));
  }
  // Pairing by index relies on the echoes keeping the order of sending. The list is read without
  // the lock because all expected echoes have arrived by now.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].getType().toString());
    const std::optional<Message> back = tessaro::readMessage(echoed[i]);
    ASSERT_TRUE(back.has_value());
    // Compares type, properties and children by value. The equality operator of ValueTree would
    // ask whether both refer to the same shared tree, which can't hold for one that was read back.
    EXPECT_TRUE(back->isEquivalentTo(messages[i]));
    EXPECT_EQ(tessaro::messageUuidOf(*back), tessaro::messageUuidOf(messages[i]));
    // JUCE's own reader agrees on what was written.
    juce::MemoryInputStream stream(echoed[i], false);
    EXPECT_TRUE(juce::ValueTree::readFromStream(stream).isEquivalentTo(*back));
  }
  // The channel is dropped before the wait for the child's exit. Its handler refers to the mutex,
  // the condition and the list, which are declared after the child and so are destroyed before it;
  // leaving the channel to the end of the scope would let it outlive them.
  child.channel.reset();
  EXPECT_EQ(child.process->wait(10000), 0);
}

TEST(Message, EachNewMessageHasItsOwnUuidOf32LowerCaseHexDigits) {
  const Message first = tessaro::newMessage(ch::hostPing);
  const Message second = tessaro::newMessage(ch::hostPing);
  for (const Message& message : {first, second}) {
    const juce::String text = message.getProperty(ch::messageUuid).toString();
    // The length has to be checked separately, because containsOnly is also true for an empty
    // text. 32 digits means the form without dashes, unlike the dashed plug-in ids.
    EXPECT_EQ(text.length(), 32);
    EXPECT_TRUE(text.containsOnly("0123456789abcdef")) << text;
  }
  EXPECT_NE(first.getProperty(ch::messageUuid), second.getProperty(ch::messageUuid));
  // A message without the property gives the null id, so a caller has to treat that id as absent.
  EXPECT_EQ(tessaro::messageUuidOf(Message("noUuid")), juce::Uuid::null());
}

// Payloads that a broken or hostile peer could send. Each must read as no message, without reading
// or allocating beyond its bytes.
TEST(MessageReader, RefusesEveryLengthCountOrTextThatDoesNotFitItsBytes) {
  // Builds a payload from ints, so characters and bytes above 0x7f can be mixed in one list. JUCE
  // writes a count as a length byte followed by that many bytes, lowest first, with the top bit of
  // the length byte as the sign: 4, ff, ff, ff, 7f is 2147483647 and 81, 1 is -1. Zero is the
  // single byte 0. A property is its name, a zero byte, the size of its value, a type marker and
  // the data, so 'p', 0, 1, 1, 8 is an empty binary value named p.
  auto bytes = [](std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
  };
  // Type "a", no properties, no children: 'a' 0, 0, 0.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"empty payload", {}},
      {"type without terminator", bytes({'a', 'b'})},
      {"empty type", bytes({0, 0, 0})},
      {"property count beyond the bytes", bytes({'a', 0, 4, 0xff, 0xff, 0xff, 0x7f})},
      {"negative property count", bytes({'a', 0, 0x81, 1, 0})},
      {"compressed int of five bytes", bytes({'a', 0, 5, 1, 1, 1, 1, 1})},
      {"child count of two billion", bytes({'a', 0, 0, 4, 0x00, 0x00, 0x00, 0x7f})},
      {"binary value longer than the payload", bytes({'a', 0, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x0f, 8, 1, 2})},
      {"string value longer than the payload", bytes({'a', 0, 1, 'p', 0, 2, 0x10, 0x27, 5, 'x', 0})},
      {"int value of the wrong size", bytes({'a', 0, 1, 'p', 0, 1, 3, 1, 1, 2, 0})},
      {"empty property name", bytes({'a', 0, 1, 0, 1, 2, 0})},
      {"invalid UTF-8 in a name", bytes({'a', 0, 1, 0xc3, 0x28, 0, 1, 2, 0})},
      // JUCE would write this type back one byte short, breaking the stream.
      {"overlong UTF-8 in the type", bytes({'a', 0xe0, 0x9a, 0x91, 0, 0, 0})},
      {"surrogate in a text value", bytes({'a', 0, 1, 'p', 0, 5, 5, 0xed, 0xa0, 0x80, 0, 0})},
      {"array count beyond its value", bytes({'a', 0, 1, 'p', 0, 3, 7, 1, 9, 0})},
      {"child that ends early", bytes({'a', 0, 0, 1, 'b', 0})},
      // JUCE writes each property once; setting one again makes JUCE compare the old value with the
      // new, and two empty binary values reach memcmp with null pointers (found with JUCE instrumented).
      {"a property given twice", bytes({'a', 0, 1, 2, 'p', 0, 1, 1, 8, 'p', 0, 1, 1, 8, 0})},
  };
  // Pointer and size are passed separately. For the empty payload the vector's pointer may be
  // null, and the size of zero has to be enough to refuse it.
  for (const auto& [what, payload] : cases)
    EXPECT_FALSE(tessaro::readMessage(payload.data(), payload.size()).has_value()) << what;

  // Nesting deeper than any message of the channel.
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {'a', 0, 0, 1});
  deep.insert(deep.end(), {'a', 0, 0, 0});
  EXPECT_FALSE(tessaro::readMessage(deep.data(), deep.size()).has_value());

  // What JUCE writes reads back the same, values of every kind included.
  juce::ValueTree tree("root");
  // One property for each kind of value, as each has its own marker in the stream. True and false
  // have separate markers, so both are needed.
  tree.setProperty("int", 7, nullptr);
  // Bit 40 lies outside 32 bits, so a reader that cut the value to an int would lose it.
  tree.setProperty("int64", juce::int64(1) << 40, nullptr);
  tree.setProperty("double", 0.125, nullptr);
  tree.setProperty("true", true, nullptr);
  tree.setProperty("false", false, nullptr);
  tree.setProperty("text", juce::String(juce::CharPointer_UTF8("gr\xc3\xbc\xc3\x9f")), nullptr);
  // The explicit length keeps the leading zero byte. The next property covers a binary value of no
  // bytes, and its name contains a space, which the reader must accept too.
  tree.setProperty("binary", juce::var(juce::MemoryBlock("\0\1\2", 3)), nullptr);
  tree.setProperty("empty binary", juce::var(juce::MemoryBlock()), nullptr);
  // An array inside an array makes the reader go through the value form recursively, each inner
  // value with its own size.
  tree.setProperty("array", juce::Array<juce::var>{1, "two", juce::Array<juce::var>{3.0}}, nullptr);
  tree.setProperty("void", juce::var(), nullptr);
  tree.appendChild(juce::ValueTree("child"), nullptr);
  const juce::MemoryBlock written = juceWritten(tree);
  const std::optional<Message> read = tessaro::readMessage(written);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->isEquivalentTo(tree));
  // Comparing bytes is stricter than the comparison above. JUCE treats an int and an int64 of the
  // same value as equal, so only the rewritten payload shows that each value kept its type.
  EXPECT_EQ(tessaro::toPayload(*read), written);
}

TEST(MessageValues, DescriptionsTravelAsXmlTextAndBrokenTextGivesNoDescription) {
  juce::PluginDescription description;
  description.name = "TsoGain";
  description.descriptiveName = "Tso Gain";
  description.pluginFormatName = "VST3";
  description.fileOrIdentifier = "/plugins/TsoGain.vst3";
  description.uniqueId = 0x54734771;
  description.numInputChannels = 2;
  const juce::var text = tessaro::toXmlTextVar(description);
  // The exact prologue is pinned, including the CR LF after it, because the text is part of what
  // crosses to the other process.
  EXPECT_TRUE(text.toString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
  EXPECT_TRUE(tessaro::fromXmlTextVar(text).isDuplicateOf(description));
  // isDuplicateOf looks at the file and the ids but not at the name, so the name needs its own
  // check.
  EXPECT_EQ(tessaro::fromXmlTextVar(text).name, "TsoGain");

  // 5000 elements opened and none closed. JUCE's parser calls itself for each level, so such a
  // text has to be refused before it is parsed.
  juce::String nested;
  for (int i = 0; i < 5000; ++i) nested << "<PLUGIN>";
  // An instruction followed by text inside an element: JUCE's parser would never return.
  const juce::var instruction("<PLUGIN name=\"x\" format=\"VST3\"><?x?>text</PLUGIN>");
  // The function returns a plain description, not an optional, so an empty name is how a caller
  // recognises a text that could not be read.
  for (const juce::var& broken : {juce::var(), juce::var(""), juce::var("not xml"),
                                  juce::var(nested), instruction})
    EXPECT_TRUE(tessaro::fromXmlTextVar(broken).name.isEmpty()) << broken.toString().substring(0, 40);
  // Quoted text and self-closing elements do not count as nesting.
  EXPECT_EQ(tessaro::fromXmlTextVar("<PLUGIN name=\"a<b>c\" format=\"VST3\"/>").name, "a<b>c");
}

// JUCE's parser steps one character past the end of a hexadecimal character reference that the
// text ends in, and reads on in whatever memory follows: here the bytes after the text's NUL, which
// would close its element.
TEST(MessageValues, AnXmlTextEndingInAHexadecimalReferenceIsRefusedBeforeTheParserReadsPastIt) {
  // Builds a string whose buffer goes on after its terminator, so that a parser stepping past the
  // end would find the closing characters there instead of arbitrary memory.
  const auto withTail = [](const char* text, const char* afterEnd) {
    std::string bytes = std::string(text) + '\0' + afterEnd;
    // The byte count covers the text, its NUL and the tail; a conversion from a C string would
    // stop at the NUL and drop the tail.
    const juce::String joined = juce::String::createStringFromData(bytes.data(), int(bytes.size()));
    EXPECT_EQ(joined, juce::String(text)) << "the text ends at its NUL";
    return joined;
  };
  // The text ends directly after the x, after one digit, after a capital X with two digits, and in
  // element content instead of an attribute.
  for (const char* text : {"<PLUGIN name=\"&#x", "<PLUGIN name=\"&#x4", "<PLUGIN name=\"&#X4f", "<a>&#xe9"}) {
    EXPECT_EQ(tessaro::parseXmlText(withTail(text, "\"/>"), 4), nullptr) << text;
  }
  // The counterpart to the refused texts: references closed by a semicolon must still pass, in
  // both hexadecimal cases and in decimal.
  const std::unique_ptr<juce::XmlElement> read =
      tessaro::parseXmlText("<PLUGIN name=\"&#x41;&#X42;&#67;\" format=\"VST3\"/>", 4);
  ASSERT_NE(read, nullptr) << "references that end are read";
  // Hexadecimal 41 and 42 are A and B, and decimal 67 is C.
  EXPECT_EQ(read->getStringAttribute("name"), "ABC");
}

// JUCE parses an entity's expansion that starts with "<" as elements, out of a text of its own that
// can end in an open reference too: an unknown entity expands to its name, a document type defines
// others. Neither is in any text JUCE writes.
TEST(MessageValues, AnXmlTextWhoseEntityCouldExpandToMarkupIsRefused) {
  // The last text declares no entity and uses none, so the document type alone is enough for
  // refusal, in lower case as well.
  for (const char* text : {"<PLUGINS>&<PLUGIN name=\"x\"/>;</PLUGINS>",
                           "<!DOCTYPE PLUGINS [<!ENTITY e \"<PLUGIN/>\">]><PLUGINS>&e;</PLUGINS>",
                           "<!doctype PLUGINS><PLUGINS/>"}) {
    EXPECT_EQ(tessaro::parseXmlText(text, 4), nullptr) << text;
  }
  const std::unique_ptr<juce::XmlElement> read =
      tessaro::parseXmlText("<PLUGINS a=\"&amp;&lt;\">&amp; &lt;</PLUGINS>", 4);
  ASSERT_NE(read, nullptr) << "references to the predefined entities are read";
  // The expanded value holds markup characters, but as plain data of the attribute.
  EXPECT_EQ(read->getStringAttribute("a"), "&<");
}

TEST(MessageValues, StatesDecodeWholeOrNotAtAll) {
  const juce::MemoryBlock state("\x00\x10\x83\xff\x7f", 5);
  // Standard Base64, not the size-prefixed form of JUCE's MemoryBlock. The bytes 00 10 83 split
  // into the six-bit values 0, 1, 2, 3, giving ABCD; ff 7f gives 63, 55 and 60, giving /38, and
  // one = fills the group.
  const juce::var text = tessaro::toBase64Var(state);
  EXPECT_EQ(text.toString(), "ABCD/38=");
  ASSERT_TRUE(tessaro::fromBase64Var(text).has_value());
  EXPECT_EQ(*tessaro::fromBase64Var(text), state);
  // A missing value is an empty state, not an error: the optional is set and holds a block of no
  // bytes. Only text that fails to decode gives no value.
  ASSERT_TRUE(tessaro::fromBase64Var(juce::var()).has_value());
  EXPECT_EQ(tessaro::fromBase64Var(juce::var())->getSize(), 0u);
  // In turn: a character outside the alphabet, a length that is no multiple of four, a group whose
  // single digit holds too few bits for a byte, and a line break after otherwise valid text.
  for (const char* broken : {"ABCD*38=", "ABC", "A===", "ABCD/38=\n"})
    EXPECT_FALSE(tessaro::fromBase64Var(juce::var(broken)).has_value()) << broken;
}

TEST(ParameterLayoutBlock, LayoutsCrossAsBlocksWithOptionalFieldsOnlyWhenSet) {
  // Capturing starts before the parameters are built, so the count at the end covers their
  // construction as well as the reading back.
  LogCapture log;
  const std::vector<Parameter> parameters = {
      Parameter("mix", "Mix", Parameter::Type::Float, 0.0f, 1.0f, 0.5f, std::nullopt, std::nullopt, {}, nullptr),
      Parameter("mode", "Mode", Parameter::Type::Choice, 0.0f, 3.0f, 0.0f, 4, std::nullopt,
                juce::StringArray{"a|b", "", "c", "d"}, nullptr),
      Parameter("drive", "Drive", Parameter::Type::Float, -1.0f, 1.0f, 0.0f, std::nullopt, 0.0f, {}, nullptr),
      Parameter("remote", "Remote", Parameter::Type::External, 0.0f, 1.0f, 0.25f, 10, std::nullopt, {}, nullptr, true),
  };
  const juce::var block = tessaro::toValueTree(ParameterLayout(parameters));
  // The value holds binary data, not a tree object, despite the function's name. The pointer is
  // null for any other kind of value, so it is checked before it is used.
  ASSERT_NE(block.getBinaryData(), nullptr);
  const std::optional<Message> tree = tessaro::readMessage(*block.getBinaryData());
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->getType().toString(), "ParameterLayout");
  ASSERT_EQ(tree->getNumChildren(), 4);
  // An unset optional is left out, not written as a default, so that the reader can tell unset
  // from zero.
  EXPECT_FALSE(tree->getChild(0).hasProperty("numSteps"));
  EXPECT_FALSE(tree->getChild(0).hasProperty("centerValue"));
  EXPECT_FALSE(tree->getChild(0).hasProperty("options"));
  // A separator inside a text gets a backslash and the empty second text leaves two separators
  // side by side: a|b, nothing, c, d becomes a\|b||c|d.
  EXPECT_EQ(tree->getChild(1).getProperty("options").toString(), "a\\|b||c|d");

  const ParameterLayout read = tessaro::parameterLayoutFromValueTree(block);
  ASSERT_EQ(read.size(), 4u);
  const Parameter* mix = read.findParameter("mix");
  EXPECT_EQ(mix->name, "Mix");
  EXPECT_FALSE(mix->numSteps.has_value());
  EXPECT_FALSE(mix->centerValue.has_value());
  // An option with the separator in it stays whole; an empty option stays.
  EXPECT_EQ(read.findParameter("mode")->options, (juce::StringArray{"a|b", "", "c", "d"}));
  // Zero is a real centre value here, in the range from -1 to 1, and must not be taken for an
  // unset one.
  EXPECT_EQ(read.findParameter("drive")->centerValue, 0.0f);
  const Parameter* remote = read.findParameter("remote");
  EXPECT_EQ(remote->type, Parameter::Type::External);
  EXPECT_TRUE(remote->remotePluginParameter);
  EXPECT_EQ(remote->pluginParameter, nullptr);
  EXPECT_EQ(remote->numSteps, 10);
  // The remote parameter has no plug-in parameter, yet neither building nor reading it may log
  // this complaint. That depends on the remote flag surviving the crossing.
  EXPECT_EQ(log.count("External type parameters must have an associated plugin parameter"), 0);

  const juce::var empty = tessaro::toValueTree(ParameterLayout());
  EXPECT_EQ(tessaro::readMessage(*empty.getBinaryData())->getNumChildren(), 0);
  EXPECT_EQ(tessaro::parameterLayoutFromValueTree(empty).size(), 0u);
  // Text, a missing value and unreadable bytes all give an empty layout without an error, so the
  // size alone does not tell a broken block from a layout that is really empty.
  EXPECT_EQ(tessaro::parameterLayoutFromValueTree(juce::var("not a block")).size(), 0u);
  EXPECT_EQ(tessaro::parameterLayoutFromValueTree(juce::var()).size(), 0u);
  EXPECT_EQ(tessaro::parameterLayoutFromValueTree(juce::var(juce::MemoryBlock("\xff\xff", 2))).size(), 0u);
}

// Choice texts hold whatever a plug-in names its choices: each list crosses in a layout block and
// arrives as it was sent, whatever separators, quotes and escapes its texts hold.
TEST(ParameterLayoutBlock, ChoiceTextsArriveAsTheyWereSent) {
  // 2000 repeats of separator, quote, backslash and letter make one text of 8000 characters, three
  // quarters of which are special to some splitting scheme.
  juce::String longText;
  for (int i = 0; i < 2000; ++i) longText << "|\"\\x";
  juce::StringArray manyChoices;
  for (int i = 0; i < 5000; ++i) manyChoices.add("choice \"" + juce::String(i) + "\" | \\");
  const std::vector<juce::StringArray> cases = {
      {"A|B", "C"},
      {"say \"hi", "there\"", "x"},
      {"\"a|b\"", "c"},
      {"C:\\folder\\", "\\|", "a\\\\b", "\\\""},
      {"\\"},
      {"|"},
      {"\""},
      {""},
      {"", ""},
      {"", "a", ""},
      {juce::String::fromUTF8("Gr\xc3\xb6\xc3\x9f""e|1"), juce::String::fromUTF8("\xe6\x97\xa5\"\xe8\xaa\x9e")},
      {longText, "short"},
      manyChoices,
  };
  for (const juce::StringArray& options : cases) {
    SCOPED_TRACE(options.joinIntoString(", ").substring(0, 80).toStdString());
    // The range follows from the list: for two choices it runs from 0 to 1 with two steps, and for
    // a single choice it shrinks to 0 to 0, which has to cross as well.
    const Parameter parameter("mode", "Mode", Parameter::Type::Choice, 0.0f, float(options.size() - 1), 0.0f,
                              options.size(), std::nullopt, options, nullptr);
    const ParameterLayout read = tessaro::parameterLayoutFromValueTree(
        tessaro::toValueTree(ParameterLayout(std::vector<Parameter>{parameter})));
    ASSERT_EQ(read.size(), 1u);
    // The lists are compared text by text, so one empty choice and two empty choices remain
    // different results.
    EXPECT_EQ(read.getParameter(0)->options, options);
  }
}

// What only another writer could send: an escape at the end stands for itself, an escape before an
// ordinary character gives that character, and a lone double quote is an ordinary character.
TEST(ParameterLayoutBlock, ChoiceTextsReadLeniently) {
  const std::vector<std::pair<juce::String, juce::StringArray>> cases = {
      {"a\\", {"a\\"}},
      {"\\", {"\\"}},
      {"\\x|y", {"x", "y"}},
      {"a\"b|c\"", {"a\"b", "c\""}},
      {"|", {"", ""}},
      {"", {""}},
  };
  for (const auto& [joined, texts] : cases) {
    // Each unescaped separator adds a text, so a lone | gives two empty texts and an empty string
    // gives one. In \x|y the backslash is dropped and the separator after the x still splits.
    EXPECT_EQ(tessaro::splitChoiceTexts(joined), texts) << joined;
    // The round trip starts from the texts, not from the joined string, because lenient input need
    // not come back in the same spelling: \x|y reads as x and y, which join to x|y.
    EXPECT_EQ(tessaro::splitChoiceTexts(tessaro::joinChoiceTexts(texts)), texts) << joined;
  }
}

}  // namespace
