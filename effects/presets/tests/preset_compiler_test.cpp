// Compiling tsofx presets into racks: a table of documents one change away from a valid one with the
// exact texts of reading and compilation, the nodes that compile away, assets, and the preset check.
#include <gtest/gtest.h>

#include <string>

#include "effects/modules/module_registry.h"
#include "effects/presets/preset_check.h"
#include "effects/presets/preset_compiler.h"
#include "effects/presets/tests/preset_fixtures.h"

namespace tso {
namespace {

// Wraps the pieces a test cares about in an otherwise valid document. `chain` is the inside of the
// chain array, so several nodes are joined with commas and no brackets; `rest` is further
// top-level members without a leading comma, and nothing is added when it is empty.
std::string doc(const std::string& chain, const std::string& rest = "") {
  return R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "P", "rack": {"chain": [)" + chain + "]}" +
         (rest.empty() ? "" : ", " + rest) + "}";
}

// Without a resolver argument the compiler gets an empty one, which the case with a convolver
// asset in the fault table relies on.
RackBuildResult compile(const std::string& text, const AssetResolver& resolver = {}) {
  return compilePreset(text.data(), text.size(), resolver);
}

// The node that mappings in the tests address as "t.level" and "t.vca".
const std::string kTrim = R"({"id": "t", "type": "tso.trim"})";
// Ends in a comma, so another member has to follow it in `rest`.
const std::string kControls = R"("controls": [{"id": "a", "role": "amount"}], )";

// The table goes from faults in reading (version, unknown fields, limits on controls) through
// module types and parameters to mappings. Since the texts are compared whole, a changed wording,
// range or parameter list in the engine shows up here.
TEST(PresetCompiler, ReportsFaultsWithTheirPathAndMessage) {
  // The ellipsis of range texts as UTF-8 bytes, spelled out because raw strings take no escapes.
  // The slot case breaks its literal between the dash and the 7, since a hex escape would
  // otherwise take the 7 in as another digit.
  const std::string e = "\xE2\x80\xA6";
  // Built from the registry in its own order, so that registering another module does not break
  // the expected texts.
  std::string registered;
  for (const std::string& id : registeredModuleIds()) registered += (registered.empty() ? "" : ", ") + id;
  // Some cases pin down details of the rules. A split with n bands has n - 1 frequencies, so three
  // bands know split1 and split2 but not split3, and one band knows none. Two equal frequencies
  // are refused as well, and that fault is placed on `params` as a whole. A destination is cut at
  // its first dot: "t.level.x" means node `t` and parameter "level.x".
  struct Case {
    // The path is empty for broken JSON, where there is no document to point into. The last two
    // cases also fix the order of the checks: a modulator with `steps` is refused for its source,
    // but if the destination already has a steps mapping, the duplicate is reported instead.
    std::string text, path, message;
  } cases[] = {
      {R"({"format": "tsofx.preset", "formatVersion": 2, "id": "p", "name": "", "rack": {}})", "formatVersion",
       "unsupported version 2 (this engine reads 1)"},
      {doc(kTrim, R"("version": 1)"), "version",
       "unknown field (allowed: $schema, format, formatVersion, id, name, category, description, tags, controls, rack, "
       "mappings, modulators, provenance)"},
      {doc(kTrim, R"("controls": [{"id": "a", "slot": 2.5}])"), "controls[0].slot", "expected an integer 0\xE2\x80\x93" "7"},
      {doc(kTrim, R"("controls": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}, {"id": "e"}, {"id": "f"},
                     {"id": "g"}, {"id": "h"}, {"id": "i"}])"),
       "controls", "at most 8 controls"},
      {doc(kTrim, R"("modulators": [{"id": "m", "type": "beatLfo", "hz": 1}])"), "modulators[0].hz",
       "unknown field for a beatLfo (allowed: depth, polarity, shape, cycleBeats, phase, pw, skew, fold, smoothMs)"},
      {doc(kTrim, R"("modulators": [{"id": "m", "type": "pattern", "steps": "_x"}])"), "modulators[0].steps",
       "'_' (tie) must follow a step"},
      {"[", "", "invalid JSON: 1:2: error: Unexpected EOF in array declaration"},
      {doc(R"({"id": "x", "type": "tso.nope"})"), "rack.chain[0].type",
       "unknown module type 'tso.nope' (registered: " + registered + "; or \"chain\", \"split\", \"parallel\")"},
      {doc(R"({"id": "t", "type": "tso.trim", "params": {"level": 13}})"), "rack.chain[0].params.level",
       "13 is outside -60" + e + "12 dB"},
      {doc(R"({"id": "t", "type": "tso.trim", "params": {"gain": 1}})"), "rack.chain[0].params.gain",
       "module 'tso.trim' has no parameter 'gain' (parameters: level, vca)"},
      {doc(R"({"id": "s", "type": "split", "bands": 3, "params": {"split1": 200, "split2": 200}})"), "rack.chain[0].params",
       "split frequencies must increase (split2 = 200 Hz is not above the split before it)"},
      {doc(R"({"id": "s", "type": "split", "bands": 2, "params": {"split1": 0}})"), "rack.chain[0].params.split1",
       "0 is outside 30" + e + "16000 Hz"},
      {doc(R"({"id": "s", "type": "split", "bands": 3, "params": {"split3": 900}})"), "rack.chain[0].params.split3",
       "a split with 3 band(s) has no parameter 'split3' (parameters: split1, split2)"},
      {doc(R"({"id": "s", "type": "split", "bands": 1, "params": {"split1": 900}})"), "rack.chain[0].params.split1",
       "a split with 1 band(s) has no parameter 'split1' (parameters: none)"},
      {doc(R"({"id": "s", "type": "split", "bands": [{"nodes": [{"id": "x", "type": "tso.zip"}]}]})"),
       "rack.chain[0].bands[0].nodes[0].type",
       "unknown module type 'tso.zip' (registered: " + registered + "; or \"chain\", \"split\", \"parallel\")"},
      {doc(R"({"id": "c", "type": "tso.convolver", "asset": "ir.wav"})"), "rack.chain[0].asset",
       "assets load in the host (no asset loader here)"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "trimlevel", "to": 1}])"), "mappings[0].dst",
       "'trimlevel' is not \"<nodeId>.<param>\", \"rack.wet\" or \"rack.outputDb\""},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": ".level", "to": 1}])"), "mappings[0].dst",
       "'.level' is not \"<nodeId>.<param>\", \"rack.wet\" or \"rack.outputDb\""},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "", "to": 1}])"), "mappings[0].dst",
       "'' is not \"<nodeId>.<param>\", \"rack.wet\" or \"rack.outputDb\""},
      {doc(kTrim, kControls + R"("mappings": [{"src": "t", "dst": "t.level", "to": 1}])"), "mappings[0].src",
       "no control or modulator 't'"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "t.level.x", "to": 1}])"), "mappings[0].dst",
       "'t' has no parameter 'level.x' (parameters: wet, level, vca)"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "rack.tail", "to": 1}])"), "mappings[0].dst",
       "'rack' has no parameter 'tail' (parameters: wet, outputDb)"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "u.level", "to": 1}])"), "mappings[0].dst", "no node 'u'"},
      {doc(R"({"id": "c", "type": "chain", "wet": 0.5, "mixLaw": "equalPower"})",
           kControls + R"("mappings": [{"src": "a", "dst": "c.level", "to": 1}])"),
       "mappings[0].dst", "'c' has no parameter 'level' (parameters: wet)"},
      {doc(kTrim, kControls + R"("modulators": [{"id": "m", "type": "lfo"}], "mappings": [{"src": "a", "dst": "m.rate", "to": 1}])"),
       "mappings[0].dst", "modulator 'm' has no parameter 'rate' (parameters: depth, polarity, shape, hz, phase, pw, skew, fold, smoothMs)"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "t.level", "to": 20}])"), "mappings[0].to",
       "20 is outside -60" + e + "12 dB"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "t.vca", "steps": [0, 2]}])"), "mappings[0].steps[1]",
       "2 is outside 0" + e + "1"},
      {doc(kTrim, kControls + R"("mappings": [{"src": "a", "dst": "t.vca", "steps": [0, 1]}, {"src": "a", "dst": "t.vca", "steps": [1]}])"),
       "mappings[1].steps", "only one steps mapping per destination (t.vca)"},
      {doc(kTrim, kControls + R"("modulators": [{"id": "m", "type": "lfo"}, {"id": "n", "type": "lfo"}],
                                 "mappings": [{"src": "m", "dst": "n.depth", "to": 1}])"),
       "mappings[0].dst", "a modulator cannot drive another modulator (only controls drive modulator params)"},
      {doc(kTrim, kControls + R"("modulators": [{"id": "m", "type": "lfo"}], "mappings": [{"src": "m", "dst": "t.vca", "steps": [1]}])"),
       "mappings[0].steps", "steps mappings need a control source"},
      {doc(kTrim, kControls + R"("modulators": [{"id": "m", "type": "lfo"}], "mappings": [{"src": "a", "dst": "t.vca", "steps": [1]},
                                 {"src": "m", "dst": "t.vca", "steps": [1]}])"),
       "mappings[1].steps", "only one steps mapping per destination (t.vca)"},
  };
  for (const Case& c : cases) {
    const RackBuildResult result = compile(c.text);
    EXPECT_EQ(result.rack, nullptr) << c.text;
    EXPECT_EQ(result.path, c.path) << c.text;
    EXPECT_EQ(result.message, c.message) << c.text;
    // The combined text puts the path, a colon and a space before the message, or is the message
    // alone when there is no path.
    EXPECT_EQ(result.error, c.path.empty() ? c.message : c.path + ": " + c.message);
  }
}

// "-inf" is accepted both as a parameter value and as a mapping target. It must be replaced by the
// parameter's lowest value during compilation, as the rack would otherwise calculate with an
// infinite number.
TEST(PresetCompiler, MinusInfinityCompilesToTheParametersMinimum) {
  const RackBuildResult result =
      compile(doc(R"({"id": "t", "type": "tso.trim", "params": {"level": "-inf"}})",
                  kControls + R"("mappings": [{"src": "a", "dst": "t.vca", "steps": [0, 1]},
                                 {"src": "a", "dst": "rack.outputDb", "to": "-inf"}])"));
  ASSERT_NE(result.rack, nullptr) << result.error;
  Rack& rack = *result.rack;
  // Readable straight after compilation, before the rack is prepared.
  EXPECT_EQ(rack.getParameter("t", "level").live, -60.0f);
  // Index 1 is the outputDb mapping, as the steps mapping comes first in the document.
  EXPECT_EQ(rack.spec()->mappings[1].value, -60.0f) << "the rack's own copy holds the tested value";
  // Moves control `a` to its upper end. No audio is processed afterwards, so the mapped values
  // read below have to be in place once `prepare` returns.
  rack.setControl(0, 1.0f);
  rack.prepare(48000.0, 256);
  // A mapping leaves the base value alone and changes only `live`: with the control at 1 the base
  // stays 0 while the live value reaches the target of -60.
  EXPECT_EQ(rack.getParameter("rack", "outputDb").value, 0.0f) << "the base";
  EXPECT_EQ(rack.getParameter("rack", "outputDb").live, -60.0f);
  EXPECT_EQ(rack.outputDb(), -60.0f);
  // With steps [0, 1], a control at 1 selects the last step.
  EXPECT_EQ(rack.getParameter("t", "vca").live, 1.0f);
  EXPECT_EQ(rack.spec()->name, "P");
}

// An empty chain and an empty name are both valid, so this rack consists of its settings alone.
// The numbers have exact float values, which lets them be compared without a tolerance.
TEST(PresetCompiler, SettingsReachTheRack) {
  const RackBuildResult result = compile(
      R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "", "rack": {"wet": 0.25, "outputDb": -6,
          "tail": "ringOut", "mixLaw": "dryPlusWet", "guard": {"ceilingDb": -1}, "chain": []}})");
  ASSERT_NE(result.rack, nullptr) << result.error;
  EXPECT_EQ(result.rack->root().childCount(), 0);
  EXPECT_EQ(result.rack->wet(), 0.25f);
  EXPECT_EQ(result.rack->outputDb(), -6.0f);
  EXPECT_EQ(result.rack->tail(), TailMode::RingOut);
  EXPECT_EQ(result.rack->mixLaw(), MixLaw::DryPlusWet);
  EXPECT_EQ(result.rack->ceilingDb(), -1.0f);
  EXPECT_EQ(result.error, "");
}

// Containers that cannot change the sound are left out, unless a mapping names them.
TEST(PresetCompiler, RemovesNodesThatCannotChangeTheSound) {
  // An empty chain mixes the signal with itself, so the mix law decides. With no law named, half
  // dry and half wet give the input back and the chain goes; equal power at 0.5 gives about 0.71 +
  // 0.71 = 1.41 times the input, so it stays, but without the `wet` value it goes. A chain with
  // dryPlusWet stays even when no `wet` is given.
  struct Case {
    std::string chain;
    // The mappings array as text, or empty for a document without one. Naming a band in a mapping,
    // as "lo.level" does, keeps the split around it. A split also stays for a band's level, pan or
    // nodes, but not for its frequencies alone. Two empty parallel branches stay, unlike two empty
    // bands.
    std::string mappings;
    bool kept;
  } cases[] = {
      {R"({"id": "c", "type": "chain"})", "", false},
      {R"({"id": "c", "type": "chain", "wet": 0.5})", "", false},
      {R"({"id": "c", "type": "chain"})", R"([{"src": "a", "dst": "c.wet", "to": 0}])", true},
      {R"({"id": "c", "type": "chain", "mixLaw": "equalPower", "wet": 0.5})", "", true},
      {R"({"id": "c", "type": "chain", "mixLaw": "equalPower"})", "", false},
      {R"({"id": "c", "type": "chain", "mixLaw": "dryPlusWet"})", "", true},
      {R"({"id": "c", "type": "chain", "nodes": [{"id": "d", "type": "chain"}]})", "", false},
      {R"({"id": "c", "type": "split", "bands": 3, "params": {"split1": 100, "split2": 900}})", "", false},
      {R"({"id": "c", "type": "split", "bands": [{"level": -3}, {}]})", "", true},
      {R"({"id": "c", "type": "split", "bands": [{"pan": 0.2}, {}]})", "", true},
      {R"({"id": "c", "type": "split", "bands": [{"nodes": [{"id": "t", "type": "tso.trim"}]}, {}]})", "", true},
      {R"({"id": "c", "type": "split", "bands": [{"id": "lo"}, {}]})", R"([{"src": "a", "dst": "lo.level", "to": 0}])", true},
      {R"({"id": "c", "type": "parallel", "branches": [{}, {}]})", "", true},
  };
  for (const Case& c : cases) {
    // The control is in all these documents, because the mappings take it as their source.
    const std::string text = doc(c.chain, R"("controls": [{"id": "a"}])" + (c.mappings.empty() ? "" : ", \"mappings\": " + c.mappings));
    const RackBuildResult result = compile(text);
    // Stops the test here on a failure, since the next line uses the rack.
    ASSERT_NE(result.rack, nullptr) << result.error;
    EXPECT_EQ(result.rack->findNode("c") != nullptr, c.kept) << c.chain;
  }
}

TEST(PresetCompiler, AssetsComeFromTheResolverAndOnlyTheConvolverTakesThem) {
  // Answers to whatever name it is asked for with a single impulse of 64 samples, so no file is
  // needed.
  AssetResolver impulse = [](const std::string& name, std::string&) {
    auto data = std::make_shared<AssetData>();
    data->name = name;
    data->sampleRate = 48000.0;
    data->channels = {std::vector<float>(64, 0.0f)};
    data->channels[0][0] = 1.0f;
    return std::shared_ptr<const AssetData>(data);
  };
  EXPECT_NE(compile(doc(R"({"id": "c", "type": "tso.convolver", "asset": "ir.wav"})"), impulse).rack, nullptr);
  // The resolver succeeds here; it is the module that turns the asset down, and the fault is still
  // placed on the node's `asset` field.
  const RackBuildResult trim = compile(doc(R"({"id": "t", "type": "tso.trim", "asset": "ir.wav"})"), impulse);
  EXPECT_EQ(trim.error, "rack.chain[0].asset: module 'tso.trim' does not take asset 'ir.wav'");
  // Returns nothing and leaves the error text empty, in which case the compiler puts in a text of
  // its own.
  AssetResolver silent = [](const std::string&, std::string&) { return std::shared_ptr<const AssetData>(); };
  EXPECT_EQ(compile(doc(R"({"id": "c", "type": "tso.convolver", "asset": "ir.wav"})"), silent).error,
            "rack.chain[0].asset: cannot load asset 'ir.wav'");
  // A text set by the resolver becomes the message word for word, and the compiler adds only the
  // path.
  AssetResolver explaining = [](const std::string& name, std::string& error) {
    error = "asset '" + name + "' not found";
    return std::shared_ptr<const AssetData>();
  };
  const RackBuildResult missing = compile(doc(R"({"id": "c", "type": "tso.convolver", "asset": "ir.wav"})"), explaining);
  EXPECT_EQ(missing.path, "rack.chain[0].asset");
  EXPECT_EQ(missing.message, "asset 'ir.wav' not found");
}

// A preset's cost is bounded: its effect modules (wherever they sit) and the samples of its assets.
TEST(PresetCompiler, APresetHoldsAtMost32ModulesAnd64MiBOfAssets) {
  // Makes ids from the type without its "tso." prefix and the index, such as trim0 and echo2, so
  // lists of different types can share a document without equal ids.
  const auto modules = [](int count, const std::string& type) {
    std::string chain;
    for (int i = 0; i < count; ++i)
      chain += (i > 0 ? ", " : "") + std::string(R"({"id": ")") + type.substr(4) + std::to_string(i) + R"(", "type": ")" +
               type + "\"}";
    return chain;
  };
  EXPECT_NE(compile(doc(modules(32, "tso.trim"))).rack, nullptr);
  // Paths count from 0, so index 32 is the 33rd module, the first one too many.
  EXPECT_EQ(compile(doc(modules(33, "tso.echo"))).error, "rack.chain[32]: at most 32 effect modules");
  // The inner chain holds 30 modules and three more follow it, so the 33rd is at index 3. The
  // container itself is not counted: if it were, the limit would already be passed at index 2.
  const RackBuildResult nested =
      compile(doc(R"({"id": "s", "type": "chain", "nodes": [)" + modules(30, "tso.trim") + "]}, " + modules(3, "tso.echo")));
  EXPECT_EQ(nested.error, "rack.chain[3]: at most 32 effect modules");

  // 16 MiB of samples an asset: four fit, a fifth does not.
  AssetResolver large = [](const std::string& name, std::string&) {
    auto data = std::make_shared<AssetData>();
    data->name = name;
    data->sampleRate = 48000.0;
    // 2 << 20 is 2 097 152 floats, at four bytes each 8 MiB per channel and 16 MiB for the two.
    data->channels = {std::vector<float>(std::size_t(2) << 20), std::vector<float>(std::size_t(2) << 20)};
    return std::shared_ptr<const AssetData>(data);
  };
  // The nodes all name the same asset, but the resolver makes new data on each call and the sum
  // grows with every node.
  std::string convolvers;
  for (int i = 0; i < 5; ++i)
    convolvers += (i > 0 ? ", " : "") + std::string(R"({"id": "c)") + std::to_string(i) +
                  R"(", "type": "tso.convolver", "asset": "ir.wav"})";
  const RackBuildResult five = compile(doc(convolvers), large);
  EXPECT_EQ(five.error, "rack.chain[4].asset: the preset's assets hold more than 64 MiB of samples");
  // The last ", {" is the separator before the fifth node, as no such sequence occurs inside a
  // node. Cutting there leaves four assets with exactly 64 MiB, which is still allowed.
  EXPECT_NE(compile(doc(convolvers.substr(0, convolvers.rfind(", {"))), large).rack, nullptr);
}

// The part before the first colon and space counts as a path only if it is not empty and holds no
// space; otherwise the whole text is the message, with its colon. So a text such as "invalid JSON:
// 1:2: error" keeps an empty path instead of losing its beginning. A path with nothing after it
// gives an empty message.
TEST(PresetCompiler, SplitsErrorTexts) {
  struct Case {
    const char* text;
    const char* path;
    const char* message;
  } cases[] = {
      {"rack.chain[0]: nope", "rack.chain[0]", "nope"},
      {"a b: c", "", "a b: c"},
      {"no colon", "", "no colon"},
      {": x", "", ": x"},
      {"p: ", "p", ""},
  };
  for (const Case& c : cases) {
    std::string path, message;
    splitErrorText(c.text, path, message);
    EXPECT_EQ(path, c.path) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
}

// The typical preset of the benchmark compiles, fits the multi-effect's budget and uses everything.
TEST(PresetCheck, TypicalPresetIsClean) {
  const std::string text = testing::presetFixture("typical.tsofx.json");
  PresetCheckOptions options;
  options.sampleRate = 44100.0;
  options.maxBlockSize = 2048;
  // 5 ms at 44100 Hz are 220.5 samples, which the report gives as 221.
  options.globalLatencyMs = 5.0;
  const PresetCheckReport report = checkPreset(text.data(), text.size(), options);
  // The test for an empty list guards the index, as `ok` could be false without any error to show.
  EXPECT_TRUE(report.ok) << (report.errors.empty() ? "" : report.errors[0].path + ": " + report.errors[0].message);
  EXPECT_TRUE(report.warnings.empty()) << (report.warnings.empty() ? "" : report.warnings[0].message);
  EXPECT_EQ(report.globalLatencySamples, 221);
}

// One document that compiles but breaks the latency budget and has several parts without effect.
// It is checked with a budget, then without one, and at the end a document that does not compile
// shows what remains of the report.
TEST(PresetCheck, ReportsLatencyLintsAndRemovedNodes) {
  const std::string text = doc(
      R"({"id": "lim", "type": "tso.limiter", "params": {"lookahead_ms": 4}}, {"id": "gate", "type": "tso.gate", "params": {"attack_ms": 2.63}},
         {"id": "c", "type": "chain"}, {"id": "outer", "type": "chain", "nodes": [{"id": "inner", "type": "chain"}]})",
      R"("controls": [{"id": "a"}, {"id": "b"}, {"id": "r"}],
         "modulators": [{"id": "m", "type": "lfo"}, {"id": "ramp", "type": "ramp", "trigger": {"type": "controlRise", "control": "r"}}],
         "mappings": [{"src": "a", "dst": "lim.ceiling_db", "to": -1}, {"src": "ramp", "dst": "rack.wet", "to": 0}])");
  PresetCheckOptions options;
  options.sampleRate = 44100.0;
  options.maxBlockSize = 2048;
  options.globalLatencyMs = 5.0;
  const PresetCheckReport report = checkPreset(text.data(), text.size(), options);
  EXPECT_FALSE(report.ok);
  // 300 samples at 44100 Hz are 6.80 ms, above the budget of 221 samples. That is an error on the
  // rack as a whole, not on a single node, because the delays of the chain add up.
  EXPECT_EQ(report.latencySamples, 300);
  EXPECT_EQ(report.globalLatencySamples, 221);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].path, "rack");
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // message begins and leaves the rest open.
  EXPECT_EQ(report.errors[0].message.rfind("Preset latency: the preset needs 300 samples (6.80 ms)", 0), 0u);
  // Compared as a whole, so order and number count too: controls, then modulators, then nodes.
  // Control `r` has no mapping either but is not listed, because it triggers the ramp. For the
  // nested empty chains only `outer` is named, not `inner`. The indices are those of the document
  // as written, before nodes are removed.
  const std::vector<PresetDiagnostic> warnings = {
      {"controls[1]", "control 'b' has no mappings (it is shown but does nothing)"},
      {"controls", "no 'amount' control: the preset must be playable with Amount alone"},
      {"modulators[0]", "modulator 'm' has no mappings (it does nothing)"},
      {"rack.chain[2]", "'c' cannot change the sound and is removed when the preset compiles"},
      {"rack.chain[3]", "'outer' cannot change the sound and is removed when the preset compiles"},
  };
  EXPECT_EQ(report.warnings, warnings);

  // No latency budget is set here, and the sample rate and block size are zero. The check still
  // compiles the preset and finds the same number of warnings, and the budget is reported as -1.
  // That `ok` is now true shows that warnings alone do not make a preset fail.
  PresetCheckOptions lenient;
  lenient.sampleRate = 0.0;
  lenient.maxBlockSize = 0;
  const PresetCheckReport unbounded = checkPreset(text.data(), text.size(), lenient);
  EXPECT_TRUE(unbounded.ok);
  EXPECT_EQ(unbounded.globalLatencySamples, -1);
  EXPECT_EQ(unbounded.warnings.size(), warnings.size());

  // If compilation fails, its one error is all there is: no warnings are collected, the latency
  // stays 0, and the budget stays -1 although these options set 5 ms.
  const std::string broken = doc(R"({"id": "x", "type": "tso.nope"})");
  const PresetCheckReport failed = checkPreset(broken.data(), broken.size(), options);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errors.size(), 1u);
  EXPECT_TRUE(failed.warnings.empty());
  EXPECT_EQ(failed.latencySamples, 0);
  EXPECT_EQ(failed.globalLatencySamples, -1);
}

}  // namespace
}  // namespace tso
