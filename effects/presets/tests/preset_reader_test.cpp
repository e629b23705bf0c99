// Reading tsofx documents: a table of documents one change away from a valid one with the exact
// error texts, the defaults of what is left out, and the reader's caps on outside input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/presets/preset_error.h"
#include "effects/presets/preset_reader.h"

namespace tso {
namespace {

// The empty string stands for success, so accepted documents go through the same EXPECT_EQ as
// refused ones. Catching std::exception takes in both the "invalid JSON" texts and the errors that
// carry a document path.
std::string readError(const std::string& text) {
  try {
    // The length goes with the pointer, so the case with a null byte in its text reaches the
    // reader whole instead of ending at the null.
    parsePresetSpec(text.data(), text.size());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

PresetSpec read(const std::string& text) { return parsePresetSpec(text.data(), text.size()); }

// A valid document with `rest` added to the root object.
std::string doc(const std::string& rest, const std::string& rack = "{}") {
  // The comma goes in only with a non-empty `rest`, as a trailing one would be a syntax error.
  // Nothing compares `rest` with the members already written, so a case can repeat "name" there
  // and get an object with the same member many times.
  return R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "P", "rack": )" + rack +
         (rest.empty() ? "" : ", " + rest) + "}";
}

std::string chain(const std::string& nodes) { return R"({"chain": [)" + nodes + "]}"; }

// The comma stands before each item but the first: repeat("{}", 3) gives "{}, {}, {}", and a count
// of 0 gives an empty string.
std::string repeat(const std::string& item, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + item;
  return out;
}

// Puts the index between the two parts to keep ids distinct, since equal ids are an error of their
// own and could hide the count limit under test. With 9 controls the ids run from c0 to c8.
std::string numbered(const std::string& before, const std::string& after, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + before + std::to_string(i) + after;
  return out;
}

// Each error is compared in full, so a change of wording, of path or of which check comes first
// shows up here. The slot cases show one such order: 7.5 is reported as outside the range, while
// 2.5, which lies inside it, is reported as not an integer.
TEST(PresetReader, RefusesFaultyDocumentsWithTheirPathAndMessage) {
  // The ellipsis stands in texts such as "is outside 0…7", the en dash in "expected an integer
  // 0–7". As separate strings they can be followed by a digit, which a hex escape in the same
  // literal would swallow.
  const std::string e = "\xE2\x80\xA6";  // …
  const std::string d = "\xE2\x80\x93";  // –
  // Leaves the modulators array open, so each case adds its object and the closing bracket. The
  // control 'a' makes a modulator with the id 'a' a duplicate source, while a trigger on 'amt'
  // still finds no control.
  const std::string mod = R"("controls": [{"id": "a"}], "modulators": [)";
  // Some errors come from values the document does not spell out. A split 'x' with two bands
  // creates a node 'x_band1', so another node or a modulator of that name is a duplicate. A second
  // control without a slot holds slot 1, so a third that asks for slot 1 is refused.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "preset: expected an object"},
      {"[]", "preset: expected an object"},
      {"not json", "invalid JSON: 1:1: error: Expected '{' or '['"},
      {"{\"format\": }", "invalid JSON: 1:12: error: Syntax error"},
      {doc(R"("version": 1)"),
       "version: unknown field (allowed: $schema, format, formatVersion, id, name, category, description, tags, controls, "
       "rack, mappings, modulators, provenance)"},
      {R"({"format": "tsofx.preset ", "formatVersion": 1, "id": "p", "name": "", "rack": {}})",
       "format: expected \"tsofx.preset\""},
      {R"({"format": 1, "formatVersion": 1, "id": "p", "name": "", "rack": {}})", "format: expected a string"},
      {R"({"format": "tsofx.preset", "formatVersion": "1", "id": "p", "name": "", "rack": {}})",
       "formatVersion: expected a number"},
      {R"({"format": "tsofx.preset", "formatVersion": 2, "id": "p", "name": "", "rack": {}})",
       "formatVersion: unsupported version 2 (this engine reads 1)"},
      {R"({"format": "tsofx.preset", "formatVersion": 1.5, "id": "p", "name": "", "rack": {}})",
       "formatVersion: unsupported version 1.5 (this engine reads 1)"},
      {R"({"format": "tsofx.preset", "id": "p", "name": "", "rack": {}})", "formatVersion: missing"},
      {R"({"format": "tsofx.preset", "formatVersion": 1, "id": "", "name": "", "rack": {}})", "id: must not be empty"},
      {R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "rack": {}})", "name: missing"},
      {R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": ""})", "rack: missing"},
      {doc(R"("tags": ["a", 3])"), "tags[1]: expected a string"},
      {doc(R"("controls": [)" + numbered(R"({"id": "c)", R"("})", 9) + "]"), "controls: at most 8 controls"},
      {doc(R"("controls": [{"id": "a"}, {"id": "b"}, {"id": "c", "slot": 1}])"), "controls[2].slot: slot 1 is used twice"},
      {doc(R"("controls": [{"id": "a", "slot": 7.5}])"), "controls[0].slot: 7.5 is outside 0" + e + "7"},
      {doc(R"("controls": [{"id": "a", "slot": 2.5}])"), "controls[0].slot: expected an integer 0" + d + "7"},
      {doc(R"("controls": [{"id": "a", "slot": 8}])"), "controls[0].slot: 8 is outside 0" + e + "7"},
      {doc(R"("controls": [{"label": "x"}])"), "controls[0]: missing 'id'"},
      {doc(R"("controls": [{"id": "a", "steps": ["low", 2, true]}])"), "controls[0].steps[2]: expected a label"},
      {doc(R"("controls": [{"id": "a", "role": "amount"}, {"id": "b", "role": "amount"}])"),
       "controls[1].role: only one control may have the role 'amount'"},
      {doc(R"("controls": [{"id": "a"}, {"id": "a"}])"), "controls[1].id: duplicate control id 'a'"},
      {doc(R"("controls": [{"id": "a", "pad": "z"}])"), "controls[0].pad: unknown value 'z' (expected x, y, none)"},
      {doc("", R"({"wet": 2})"), "rack.wet: 2 is outside 0" + e + "1"},
      {doc("", R"({"outputDb": -70})"), "rack.outputDb: -70 is outside -60" + e + "12 dB"},
      {doc("", R"({"guard": {"ceilingDb": 0.5}})"), "rack.guard.ceilingDb: 0.5 is outside -1" + e + "0"},
      {doc("", R"({"guard": {"ceiling": 0}})"), "rack.guard.ceiling: unknown field (allowed: ceilingDb)"},
      {doc("", R"({"tail": "long"})"), "rack.tail: unknown value 'long' (expected cut, ringOut)"},
      {doc("", chain(R"({"id": "x", "type": "split", "bands": 2.5})")),
       "rack.chain[0].bands: expected 1" + d + "5 bands (a count or an array of bands)"},
      {doc("", chain(R"({"id": "x", "type": "split", "bands": 6})")), "rack.chain[0].bands: 6 is outside 1" + e + "5"},
      {doc("", chain(R"({"id": "x", "type": "split", "bands": []})")),
       "rack.chain[0].bands: expected 1" + d + "5 bands (or a band count)"},
      {doc("", chain(R"({"id": "x", "type": "parallel", "branches": [{}]})")),
       "rack.chain[0].branches: expected 2" + d + "3 branches"},
      {doc("", chain(R"({"id": "x", "type": "parallel", "branches": 2})")), "rack.chain[0].branches: expected an array"},
      {doc("", chain(R"({"id": "x", "type": "split", "bands": 2}, {"id": "x_band1", "type": "tso.trim"})")),
       "rack.chain[1].id: duplicate node id 'x_band1'"},
      {doc("", chain(R"({"id": "rack", "type": "tso.trim"})")), "rack.chain[0].id: 'rack' is reserved"},
      {doc("", chain(R"({"id": "my id", "type": "tso.trim"})")),
       "rack.chain[0].id: 'my id' is not a valid id (1-64 of A-Z a-z 0-9 _ -)"},
      {doc("", chain(R"({"id": "b", "type": "band"})")),
       "rack.chain[0].type: 'band' is only valid inside a split's 'bands' or a parallel's 'branches'"},
      {doc("", chain(R"({"id": "b"})")),
       "rack.chain[0]: missing 'type' (\"chain\", \"split\", \"parallel\" or a module type such as \"tso.trim\")"},
      {doc("", chain(R"({"id": "c", "type": "chain", "params": {}})")),
       "rack.chain[0].params: a chain has no params (only wet and mixLaw)"},
      {doc("", chain(R"({"id": "m", "type": "tso.trim", "nodes": []})")),
       "rack.chain[0].nodes: only a chain node has child nodes"},
      {doc("", chain(R"({"id": "c", "type": "chain", "asset": "a.wav"})")),
       "rack.chain[0].asset: only a module node takes an asset"},
      {doc("", chain(R"({"id": "m", "type": "tso.convolver", "asset": ""})")), "rack.chain[0].asset: must not be empty"},
      {doc("", chain(R"({"id": "s", "type": "split", "bands": 2, "nodes": []})")),
       "rack.chain[0].nodes: a split has 'bands', each with its own 'nodes'"},
      {doc("", chain(R"({"id": "s", "type": "split", "bands": 2, "branches": []})")),
       "rack.chain[0].branches: a split has 'bands'"},
      {doc("", chain(R"({"id": "p", "type": "parallel", "params": {}, "branches": [{}, {}]})")),
       "rack.chain[0].params: a parallel node has no params (only wet and mixLaw)"},
      {doc("", chain(R"({"id": "s", "type": "split"})")), "rack.chain[0]: missing 'bands'"},
      {doc("", chain(R"({"id": "m", "type": "tso.trim", "bands": 2})")), "rack.chain[0].bands: only a split node has 'bands'"},
      {doc("", chain(R"({"id": "m", "type": "tso.trim", "params": {"level": "loud"}})")),
       "rack.chain[0].params.level: 'loud' is not a value (use a number, \"-inf\" or \"a/b\")"},
      {doc("", chain(R"({"id": "s", "type": "split", "bands": [{"level": -70}]})")),
       "rack.chain[0].bands[0].level: -70 is outside -60" + e + "12 dB"},
      {doc(mod + R"({"id": "a", "type": "lfo"}])"), "modulators[0].id: duplicate source id 'a'"},
      {doc(mod + R"({"id": "x_band1", "type": "lfo"}])", chain(R"({"id": "x", "type": "split", "bands": 2})")),
       "modulators[0].id: 'x_band1' is already a node id"},
      {doc(mod + R"({"id": "m", "type": "beatLfo", "hz": 2}])"),
       "modulators[0].hz: unknown field for a beatLfo (allowed: depth, polarity, shape, cycleBeats, phase, pw, skew, fold, "
       "smoothMs)"},
      {doc(mod + R"({"id": "m", "type": "pattern", "steps": "x", "curve": "lin"}])"),
       "modulators[0].curve: unknown field for a pattern (allowed: steps, ties, depth, polarity, stepBeats, swing, riseMs, "
       "fallMs, bodyDb, tailMs, duty, anticipate, smoothMs, phase)"},
      {doc(mod + R"({"id": "m", "type": "LFO"}])"),
       "modulators[0].type: unknown value 'LFO' (expected beatLfo, lfo, pattern, ramp, drift)"},
      {doc(mod + R"({"id": "m"}])"), "modulators[0]: a modulator needs 'id' and 'type'"},
      {doc(mod + R"({"id": "m", "type": "drift", "hz": 2, "cycleBeats": 1}])"),
       "modulators[0]: a drift takes 'hz' or 'cycleBeats', not both"},
      {doc(mod + R"({"id": "m", "type": "drift", "seed": 1.5}])"), "modulators[0].seed: expected an integer"},
      {doc(mod + R"({"id": "m", "type": "drift", "seed": 99999999999999999999}])"),
       "modulators[0].seed: 1e+20 is outside 0" + e + "1.67772e+07"},
      {doc(mod + R"({"id": "m", "type": "lfo", "smoothMs": 300}])"), "modulators[0].smoothMs: 300 is outside 0" + e + "200 ms"},
      {doc(mod + R"({"id": "m", "type": "pattern", "anticipate": 1, "steps": "x"}])"),
       "modulators[0].anticipate: expected true or false"},
      {doc(mod + R"({"id": "m", "type": "pattern", "steps": "_x"}])"), "modulators[0].steps: '_' (tie) must follow a step"},
      {doc(mod + R"({"id": "m", "type": "pattern"}])"), "modulators[0]: a pattern needs 'steps'"},
      {doc(mod + R"({"id": "m", "type": "ramp", "cycleBeats": 2, "trigger": {"type": "cycle", "beats": 2}}])"),
       "modulators[0].trigger.beats: give the cycle as 'cycleBeats' or as trigger 'beats', not both"},
      {doc(mod + R"({"id": "m", "type": "ramp", "trigger": {"type": "controlRise", "control": "amt"}}])"),
       "modulators[0].trigger.control: no control 'amt'"},
      {doc(mod + R"({"id": "m", "type": "ramp", "trigger": {"type": "controlRise"}}])"),
       "modulators[0].trigger: a controlRise trigger needs 'control'"},
      {doc(mod + R"({"id": "m", "type": "ramp", "trigger": "cycle"}])"),
       "modulators[0].trigger: expected \"engage\", {\"type\": \"controlRise\", \"control\": <id>, \"above\": 0.5} or "
       "{\"type\": \"cycle\", \"beats\": 4}"},
      {doc(mod + R"({"id": "m", "type": "ramp", "trigger": [1]}])"),
       "modulators[0].trigger: expected \"engage\" or an object with 'type'"},
      {doc(mod + R"({"id": "m", "type": "ramp", "trigger": {"type": "engage", "beats": 1}}])"),
       "modulators[0].trigger.beats: unknown field for this trigger"},
      {doc(R"("mappings": [{"src": "a", "dst": "x.y", "to": 1, "delta": 1}])"),
       "mappings[0]: a mapping needs exactly one of 'to', 'delta' or 'steps'"},
      {doc(R"("mappings": [{"src": "a", "dst": "x.y"}])"), "mappings[0]: a mapping needs exactly one of 'to', 'delta' or 'steps'"},
      {doc(R"("mappings": [{"src": "a", "dst": "x.y", "steps": []}])"), "mappings[0].steps: expected 1" + d + "64 step values"},
      {doc(R"("mappings": [{"src": "a", "to": 1}])"), "mappings[0]: a mapping needs 'src' and 'dst'"},
      {doc(R"("mappings": [{"src": "a", "dst": "x.y", "to": 1, "zone": [0.2, 0.2]}])"),
       "mappings[0].zone: start and end must differ"},
      {doc(R"("mappings": [{"src": "a", "dst": "x.y", "delta": 1, "hysteresis": 0.1}])"),
       "mappings[0].hysteresis: 0.1 is outside 0" + e + "0.05"},
  };
  // EXPECT rather than ASSERT lets the other rows run after a mismatch, and the document is
  // printed because the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(readError(c.text), c.error) << c.text;
}

// Nodes nested in chains fail at depth 8; a split at depth 6 puts a chain in its band at depth 8.
TEST(PresetReader, NestingDepthOfNodes) {
  // The text is built from the inside out: n8 is the innermost node, and each pass wraps what is
  // there in one more chain. After the loop n0 is the entry in rack.chain at depth 0 and n8 sits
  // at depth 8, which gives the eight `.nodes[0]` steps in the expected path.
  std::string nested = R"({"id": "n8", "type": "tso.trim"})";
  for (int depth = 7; depth >= 0; --depth)
    nested = R"({"id": "n)" + std::to_string(depth) + R"(", "type": "chain", "nodes": [)" + nested + "]}";
  EXPECT_EQ(readError(doc("", chain(nested))),
            "rack.chain[0].nodes[0].nodes[0].nodes[0].nodes[0].nodes[0].nodes[0].nodes[0].nodes[0]: nodes are nested too "
            "deeply");
  // The band counts as a level although it is written without an id or a type: inside the six
  // chains c0 to c5 the split is at depth 6, its band at 7 and 'deep' at 8.
  std::string split = R"({"id": "s", "type": "split", "bands": [{"nodes": [{"id": "deep", "type": "chain"}]}]})";
  for (int depth = 5; depth >= 0; --depth)
    split = R"({"id": "c)" + std::to_string(depth) + R"(", "type": "chain", "nodes": [)" + split + "]}";
  const std::string error = readError(doc("", chain(split)));
  EXPECT_NE(error.find(".bands[0].nodes[0]: nodes are nested too deeply"), std::string::npos) << error;
}

TEST(PresetReader, CapsOutsideInput) {
  // The 43 splits reach the node limit through their bands. Each split with five bands counts as
  // six nodes, so 42 of them make 252; the 43rd is node 253 and its bands would bring the total to
  // 258. The error therefore names the bands of chain[42] and not the node itself.
  struct Case {
    std::string text, error;
  } cases[] = {
      {std::string(300, '['), "invalid JSON: nested deeper than 256 levels"},
      // Stray continuation bytes and overlong forms would otherwise read as ASCII digits and quotes.
      {doc("", "{\"wet\": 0\xB3\xB3}"), "invalid JSON: not UTF-8 text"},
      {doc("", "{\"wet\": 0\xC0\xB3}"), "invalid JSON: not UTF-8 text"},
      {doc("", "{\"wet\": \"\xED\xA0\x80\"}"), "invalid JSON: not UTF-8 text"},
      {doc("", "{\"wet\": 0.5}") + "\xE2\x82", "invalid JSON: not UTF-8 text"},
      // A null would end JUCE's text there, and the document with it.
      {doc("", "{\"wet\": 0.5}") + std::string(1, '\0') + "[", "invalid JSON: not UTF-8 text"},
      // Escaped lone surrogates would become invalid UTF-8 inside the parser's strings.
      {doc("\"name2\": 1", "{\"tail\": \"\\ud800x\"}"), "invalid JSON: not UTF-8 text"},
      {doc("", "{\"tail\": \"\\udc00\\ud800\"}"), "invalid JSON: not UTF-8 text"},
      {std::string(4 << 20, '['), "invalid JSON: nested deeper than 256 levels"},
      {doc(R"("tags": [)" + repeat("\"t\"", 65) + "]"), "tags: at most 64 tags"},
      {doc(R"("mappings": [)" + repeat("{}", 1025) + "]"), "mappings: at most 1024 mappings"},
      {doc(R"("modulators": [)" + repeat("{}", 65) + "]"), "modulators: at most 64 modulators"},
      {doc("", chain(numbered(R"({"id": "n)", R"(", "type": "tso.trim"})", 257))), "rack.chain[256]: at most 256 nodes"},
      {doc("", chain(numbered(R"({"id": "s)", R"(", "type": "split", "bands": 5})", 43))),
       "rack.chain[42].bands: at most 256 nodes"},
  };
  // Some texts are 4 MiB long, so a failure prints only the first 200 bytes.
  for (const Case& c : cases) EXPECT_EQ(readError(c.text), c.error) << c.text.substr(0, 200);
  // The limits are inclusive: 64 tags and 256 nodes are accepted where 65 and 257 are refused
  // above.
  EXPECT_EQ(readError(doc(R"("tags": [)" + repeat("\"t\"", 64) + "]")), "");
  EXPECT_EQ(readError(doc("", chain(numbered(R"({"id": "n)", R"(", "type": "tso.trim"})", 256)))), "");
  // Valid text outside ASCII has to survive the checks that refuse broken UTF-8. The description
  // has an escaped é, raw bytes for … and U+1F3B6, and then U+1F3B6 again as an escaped surrogate
  // pair, which must join into the same four bytes.
  EXPECT_EQ(read(doc("\"description\": \"caf\\u00e9 \xE2\x80\xA6 \xF0\x9F\x8E\xB6 \\ud83c\\udfb6\"")).description,
            "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xB6 \xF0\x9F\x8E\xB6");
  // 256 levels of nesting are still read (the error is the document's, not the guard's).
  EXPECT_EQ(readError(std::string(256, '[') + std::string(256, ']')), "preset: expected an object");
}

// "n<first>" to "n<first + count - 1>" as members of one object, each with the value 0.
std::string members(int first, int count) {
  // A count of 0 gives "{}". The opening brace is the first character, which lets a caller drop it
  // with substr(1) and put the members into an object it has opened itself.
  std::string out = "{";
  for (int i = 0; i < count; ++i) out += (i ? ", \"n" : "\"n") + std::to_string(first + i) + "\": 0";
  return out + "}";
}

// A provenance array of objects, each `perObject` members, with `names` different names among them,
// up to `bytes` of text.
std::string provenanceOf(int perObject, int names, std::size_t bytes) {
  // Names are dealt out in order and start again at n0 after the last one. With perObject 1000 and
  // names 4090 the objects hold 1000, 1000, 1000, 1000 and 90 members, then the round repeats.
  // `names` must be positive, as the wrap divides by it.
  std::string objects;
  int first = 0;
  // The size test comes after the first pass, so a `bytes` of 1 still gives one object. A member
  // takes at most 15 bytes with its separator, as in `, "n1048575": 0`, so reserving 16 for each
  // member of the next object keeps later passes from exceeding `bytes`.
  do {
    // Stopping at the last name makes `first + count` land exactly on `names`, which the modulo
    // below turns into 0, and no object runs across the wrap.
    const int count = std::min(perObject, names - first);
    objects += (objects.empty() ? "" : ", ") + members(first, count);
    first = (first + count) % names;
  } while (objects.size() + 16 * std::size_t(perObject) < bytes);
  return doc("\"provenance\": [" + objects + "]");
}

// JUCE's reader compares each new member of an object with all before it and pools each new name in
// a sorted list, so the text is bounded before it: 200,000 members took it 19 s.
TEST(PresetReader, BoundsObjectMembersAndMemberNamesBeforeParsing) {
  constexpr std::size_t kLargestPreset = 4 << 20;
  // This bound counts the members of one object, repeated names included; the one below counts
  // different names over the whole document.
  const std::string tooManyMembers = "invalid JSON: an object holds more than 1024 members";
  const std::string tooManyNames = "invalid JSON: more than 4096 different member names";
  // The document's own names: format, formatVersion, id, name, rack, provenance.
  constexpr int kRootNames = 6;
  // The root's six names leave 4090 for the provenance: 4090 different names pass and 4091 fail,
  // in objects of at most 1000 members so that the other bound is not met. The description case
  // puts 9000 colons, three in each of 3000 copies, inside a string, where they must not count as
  // members.
  struct Case {
    std::string what, text, error;
  } cases[] = {
      {"200,000 members in the root", "{" + members(0, 200000).substr(1), tooManyMembers},
      {"1,025 members of one name", doc(repeat("\"name\": \"P\"", 1025)), tooManyMembers},
      {"1,025 params", doc("", chain(R"({"id": "t", "type": "tso.trim", "params": )" + members(0, 1025) + "}")),
       tooManyMembers},
      {"1,024 members in an object", provenanceOf(1024, 1024, 1), ""},
      {"one name more than 4,096", provenanceOf(1000, 4096 - kRootNames + 1, 1 << 17), tooManyNames},
      {"4,096 names", provenanceOf(1000, 4096 - kRootNames, 1 << 17), ""},
      {"colons, braces and quoted names in strings",
       doc("\"description\": \"" + repeat(R"({\"a\": [1, {\"b\": 2}]}:)", 3000) + "\""), ""},
      {"4 MiB of members within the bounds", provenanceOf(1024, 4096 - kRootNames, kLargestPreset), ""},
      {"4 MiB of members with different names", provenanceOf(1024, 1 << 20, kLargestPreset), tooManyNames},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.text.size(), kLargestPreset) << c.what;
    EXPECT_EQ(readError(c.text), c.error) << c.what;
  }
  // What is read within the bounds is read in full.
  const PresetSpec spec = read(provenanceOf(1024, 1024, 1));
  // The object comes back character for character, so the last of the 1024 members is kept like
  // the first, and so is the spacing.
  EXPECT_EQ(spec.provenance, "[" + members(0, 1024) + "]");
  // A modulator read from its own text has the same member bound. substr(1) drops the brace that
  // members() opens, as the object already stands open with its id and type. The exception is the
  // ParseError of the modulator family.
  EXPECT_THROW(parseModulatorSpec(R"({"id": "m", "type": "lfo", )" + members(0, 1025).substr(1), "modulators[0]", {}),
               detail::ParseError);
}

TEST(PresetReader, MinimalDocumentHasTheDefaults) {
  // A formatVersion of 1.0 counts as 1, an empty name is accepted though a missing one is not, and
  // the preset's own id may hold a dot and a space, which node ids may not.
  const PresetSpec spec = read(R"({"format": "tsofx.preset", "formatVersion": 1.0, "id": "p. q", "name": "", "rack": {}})");
  PresetSpec expected;
  expected.id = "p. q";
  // Every default is taken from a freshly built PresetSpec. That comparison would still hold if a
  // default changed in the struct, so the lines after it state three of the values themselves.
  EXPECT_EQ(spec, expected);
  EXPECT_EQ(spec.wet, 1.0f);
  EXPECT_EQ(spec.tail, TailMode::Cut);
  EXPECT_TRUE(spec.controls.empty());
}

TEST(PresetReader, ReadsControlsNodesModulatorsAndMappings) {
  const PresetSpec spec = read(doc(
      R"("controls": [{"id": "a", "role": "time"}, {"id": "b", "bipolar": true, "steps": ["low", 0.5]}],
         "modulators": [{"id": "d", "type": "drift", "hz": 3},
                        {"id": "r", "type": "ramp", "trigger": {"type": "cycle", "beats": 2}, "depth": 0.5},
                        {"id": "q", "type": "pattern", "steps": "x_x", "ties": [1]},
                        {"id": "u", "type": "ramp", "trigger": {"above": 0.25, "type": "controlRise", "control": "b"}}],
         "mappings": [{"src": "a", "dst": "t.level", "to": " 1/2 "},
                      {"src": "b", "dst": "t.vca", "steps": [0, "-inf", 1], "change": "nextBeat", "polarity": "bi"}],
         "provenance": {"tool": "x", "n": [1, 2]})",
      chain(R"({"id": "t", "type": "tso.trim", "params": {"level": "-inf", "vca": 0.5}},
               {"id": "s", "type": "split", "bands": 3, "mixLaw": "equalPower", "wet": 0.5})")));
  ASSERT_EQ(spec.controls.size(), 2u);
  // Neither control gives a slot, so each takes its position in the array.
  EXPECT_EQ(spec.controls[0].slot, 0);
  EXPECT_EQ(spec.controls[0].label, "a");
  // Both controls leave the glide out, yet the results differ: 0 for this one with the role
  // 'time', 20 for the other.
  EXPECT_EQ(spec.controls[0].glideMs, 0.0f);
  EXPECT_EQ(spec.controls[1].slot, 1);
  EXPECT_EQ(spec.controls[1].defaultValue, 0.5f);
  EXPECT_EQ(spec.controls[1].glideMs, 20.0f);
  EXPECT_EQ(spec.controls[1].steps, (std::vector<std::string>{"low", "0.5"}));

  ASSERT_EQ(spec.chain.size(), 2u);
  const NodeSpec& trim = spec.chain[0];
  ASSERT_EQ(trim.params.size(), 2u);
  EXPECT_EQ(trim.params[0].name, "level");
  // The value stays minus infinity in the spec; it is not replaced by the lowest level of the
  // parameter here.
  EXPECT_EQ(trim.params[0].value, -INFINITY);
  EXPECT_EQ(trim.params[1], (ParamSetting{"vca", 0.5f}));
  // A source text is kept for a value written as a string, quotes included. The plain number given
  // for vca leaves no entry.
  EXPECT_EQ(trim.paramTexts, (std::vector<ParamText>{{"level", "\"-inf\""}}));
  const NodeSpec& split = spec.chain[1];
  // A band count builds the bands itself: 3 gives three nodes of type "band", numbered from 1, so
  // index 2 is 's_band3'.
  ASSERT_EQ(split.branches.size(), 3u);
  EXPECT_EQ(split.branches[2].id, "s_band3");
  EXPECT_EQ(split.branches[2].type, "band");
  EXPECT_EQ(split.mixLaw, MixLaw::EqualPower);

  ASSERT_EQ(spec.modulators.size(), 4u);
  // Writing hz for a drift also sets cycleBeats to 0, as a drift takes one or the other. The lfo
  // in the last test of this file gets no such second entry.
  EXPECT_EQ(spec.modulators[0].spec.params, (std::vector<ParamSetting>{{"hz", 3.0f}, {"cycleBeats", 0.0f}}));
  // The trigger's beats end up as the ramp's cycleBeats. That entry follows depth although the
  // trigger is written first, so the order is the reader's and not the document's.
  EXPECT_EQ(spec.modulators[1].spec.params, (std::vector<ParamSetting>{{"depth", 0.5f}, {"cycleBeats", 2.0f}}));
  EXPECT_EQ(spec.modulators[1].spec.trigger, TriggerKind::Cycle);
  EXPECT_EQ(spec.modulators[2].spec.levels, (std::vector<float>{1, 1}));
  // "x_x" makes two steps, not three. Ties from both sources are merged: the underscore ties step
  // 0, and "ties": [1] ties step 1.
  EXPECT_EQ(spec.modulators[2].spec.ties, (std::vector<bool>{true, true}));
  EXPECT_EQ(spec.modulators[3].spec.triggerControl, "b");
  EXPECT_EQ(spec.modulators[3].spec.params, (std::vector<ParamSetting>{{"above", 0.25f}}));
  EXPECT_EQ(spec.modulators[3].type, "ramp");
  EXPECT_NE(spec.modulators[3].source.find("\"controlRise\""), std::string::npos);

  ASSERT_EQ(spec.mappings.size(), 2u);
  // The number comes from the trimmed fraction, 1 / 2 = 0.5, while toText keeps the spaces and
  // quotes as written.
  EXPECT_EQ(spec.mappings[0].value, 0.5f);
  EXPECT_EQ(spec.mappings[0].toText, "\" 1/2 \"");
  EXPECT_EQ(spec.mappings[1].mode, MappingMode::Steps);
  EXPECT_EQ(spec.mappings[1].stepValues[1], -INFINITY);
  // Each step has a value, a label and a source text at the same index. For "-inf" these are minus
  // infinity, the text without quotes and the text with them. A plain number leaves an empty
  // source text, which keeps the lists the same length.
  EXPECT_EQ(spec.mappings[1].stepLabels, (std::vector<std::string>{"0", "-inf", "1"}));
  EXPECT_EQ(spec.mappings[1].stepTexts, (std::vector<std::string>{"", "\"-inf\"", ""}));
  EXPECT_EQ(spec.mappings[1].change, ChangeMode::NextBeat);
  EXPECT_TRUE(spec.mappings[1].polarity);
  // Provenance is kept as text, spacing included, so its members need no place in the format.
  EXPECT_EQ(spec.provenance, R"({"tool": "x", "n": [1, 2]})");
}

TEST(PresetReader, ModulatorTextReadsOnItsOwn) {
  EXPECT_EQ(parseModulatorSpec(R"({"id": "m", "type": "lfo", "hz": 4})", "", {}).params,
            (std::vector<ParamSetting>{{"hz", 4.0f}}));
  // readError reads whole presets and cannot serve here. FAIL() reports a missing exception and
  // returns from the test without throwing, so the handler below does not see it. The path handed
  // in must come back at the front of the message.
  try {
    parseModulatorSpec("[1]", "modulators[3]", {});
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "modulators[3]: expected an object");
  }
}

}  // namespace
}  // namespace tso
