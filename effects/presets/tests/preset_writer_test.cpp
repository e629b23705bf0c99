// Writing presets back: the documents read and write back byte for byte, numbers in their shortest
// form, the line layout, values in their source notation, modulators from their source objects,
// provenance, the rack snapshot, and read(write(spec)) == spec over generated presets.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "effects/presets/preset_compiler.h"
#include "effects/presets/preset_reader.h"
#include "effects/presets/preset_writer.h"
#include "effects/presets/tests/preset_fixtures.h"

namespace tso {

// GoogleTest finds this through argument-dependent lookup, so it must stay directly in namespace
// tso; the unnamed namespace below is not searched for PresetSpec arguments. A failed comparison
// then prints both specs as preset text, and a difference that the writer leaves out will not show
// in that print.
void PrintTo(const PresetSpec& spec, std::ostream* out) { *out << "\n" << writePresetText(spec); }

namespace {

PresetSpec read(const std::string& text) { return parsePresetSpec(text.data(), text.size()); }
std::string rewrite(const std::string& text) { return writePresetText(read(text)); }

// Each document is compared with its own rewrite. A text that comes back unchanged shows that the
// reader lost nothing and that member order, indentation and the final newline are the writer's
// own.
TEST(PresetWriter, DocumentsWriteBackByteForByte) {
  const std::string example = R"({
  "format": "tsofx.preset",
  "formatVersion": 1,
  "id": "trim",
  "name": "Trim",
  "controls": [
    {"slot": 0, "id": "amount", "label": "Amount", "role": "amount"}
  ],
  "rack": {
    "wet": 1,
    "outputDb": 0,
    "tail": "cut",
    "chain": [
      {"id": "trim", "type": "tso.trim", "params": {"level": -6}}
    ]
  }
}
)";
  EXPECT_EQ(rewrite(example), example);
  const std::string minimal = R"({
  "format": "tsofx.preset",
  "formatVersion": 1,
  "id": "p",
  "name": "",
  "rack": {
    "wet": 1,
    "outputDb": 0,
    "tail": "cut",
    "chain": []
  }
}
)";
  // An empty rack object comes back with wet, outputDb, tail and chain spelled out, while the
  // absent controls list stays absent. Fields the writer always states are therefore distinct from
  // those it omits when empty.
  EXPECT_EQ(rewrite(R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "", "rack": {}})"), minimal);
  EXPECT_EQ(rewrite(minimal), minimal);
  // The fixture is rewritten once before the comparison, so it need not be in the writer's layout
  // itself. What is checked is that a second pass changes nothing more.
  const std::string typical = rewrite(testing::presetFixture("typical.tsofx.json"));
  EXPECT_EQ(rewrite(typical), typical);
}

// The table pins both ends of plain notation: 1e20 is written out in digits and 1e21 takes an
// exponent, 0.000001 stays plain and 1e-7 does not. Negative zero loses its sign, and
// 1.17549435e-38 drops to the eight digits that still identify the same float.
TEST(PresetWriter, NumbersInTheirShortestForm) {
  struct Case {
    float value;
    const char* text;
  } floats[] = {
      {-0.0f, "0"}, {0.5f, "0.5"}, {1.0f, "1"}, {1000.0f, "1000"}, {-2.5f, "-2.5"}, {1e21f, "1e+21"},
      {1e20f, "100000000000000000000"}, {1.5e-7f, "1.5e-7"}, {1e-7f, "1e-7"}, {0.000001f, "0.000001"},
      {0.1f, "0.1"}, {0.05f, "0.05"}, {16777215.0f, "16777215"}, {3.4028235e38f, "3.4028235e+38"},
      {1.17549435e-38f, "1.1754944e-38"}, {123.456f, "123.456"},
  };
  for (const Case& c : floats) EXPECT_EQ(formatFloat(c.value), c.text) << c.text;
  // Doubles are cut to nine significant digits rather than to their shortest exact form:
  // 0.1234567891 loses its last digit, and 1234567890.5 rounds to 1.23456789e9, written without an
  // exponent.
  EXPECT_EQ(formatDouble(0.1234567891), "0.123456789");
  EXPECT_EQ(formatDouble(1234567890.5), "1234567890");
  EXPECT_EQ(formatDouble(0.1), "0.1");
  // JSON has no literal for these values, so NaN turns into null and negative infinity into the
  // quoted text that level fields also use.
  EXPECT_EQ(compactJson(JsonValue::number(NAN)), "null");
  EXPECT_EQ(compactJson(JsonValue::number(-INFINITY)), "\"-inf\"");
}

TEST(PresetWriter, StringsAndWidths) {
  EXPECT_EQ(quoteJson("a\x1f\t/\x7f\xC3\xA9\"\\\n"), "\"a\\u001f\\t/\x7f\xC3\xA9\\\"\\\\\\n\"");
  // Width counts code points, not bytes: two bytes, three bytes and one byte make a width of 3.
  EXPECT_EQ(textWidth("\xC3\xA9\xE2\x80\xA6x"), 3u);
}

// An array that ends exactly at column 120 stays on one line; one more code point breaks it, and a
// long array of numbers is packed several to a line.
TEST(PresetWriter, LayoutKeepsLinesWithin120CodePoints) {
  JsonValue steps = JsonValue::array();
  std::string compact;
  // The array grows until its one-line text has at least 116 characters, which happens at 117. The
  // start column is then 120 - 117 = 3, so the closing bracket lands exactly on the limit. The
  // text is pure ASCII, so size() equals the width here.
  while (true) {
    steps.push(JsonValue::raw("1"));
    compact = compactJson(steps);
    if (compact.size() >= 116) break;
  }
  // "steps": is written at column 4 + 9 in a mapping object; use a column that makes it end at 120.
  const std::size_t column = 120 - compact.size();
  EXPECT_EQ(layoutJson(steps, "    ", column, std::string_view("steps"), false), compact);
  EXPECT_NE(layoutJson(steps, "    ", column + 1, std::string_view("steps"), false), compact);
  JsonValue many = JsonValue::array();
  // Reciprocals give numbers of differing text length, so the packing has to measure each element
  // instead of relying on a fixed count per line.
  for (int i = 0; i < 64; ++i) many.push(JsonValue::raw(formatFloat(1.0f / float(i + 3))));
  const std::string packed = layoutJson(many, "  ", 11, std::string_view("steps"), false);
  std::istringstream lines(packed);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(textWidth(line), 120u) << line;
  // The two bounds tell packing from its alternatives: one element per line would need at least 64
  // lines, and a single line would fail the lower bound.
  EXPECT_GT(count, 4);
  EXPECT_LT(count, 64);
  JsonValue wide = JsonValue::array();
  // A string cannot be split, so breaking the array is all the layout can do. The element's line
  // still ends up at 134 characters, two of indent, two quotes and 130 letters, which shows that
  // the limit yields to an unbreakable value.
  wide.push(JsonValue::string(std::string(130, 'w')));
  EXPECT_EQ(layoutJson(wide, "", 0, std::nullopt, false), "[\n  \"" + std::string(130, 'w') + "\"\n]");
}

TEST(PresetWriter, FieldsKeepTheirNotationAndLeaveDefaultsOut) {
  // The custom raw string delimiter is needed because "pow(2)" contains a parenthesis followed by
  // a quote, which would end a plain R"(...)" literal early.
  const std::string text = writePresetText(read(R"json({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "n",
      "controls": [{"id": "a", "label": "a", "role": "time", "glideMs": 20}, {"id": "b", "bipolar": true, "glideMs": 0},
                   {"id": "c", "role": "aux", "default": 0.25}],
      "rack": {"outputDb": -60, "guard": {"ceilingDb": -0.5}, "chain": [
        {"id": "s", "type": "split", "params": {"split2": 900, "split1": "1/4"}, "bands": [{"level": "-inf"}, {"level": 0}]},
        {"id": "t", "type": "tso.trim", "params": {"vca": 0.5, "level": "-inf"}},
        {"id": "c1", "type": "chain", "nodes": [{"id": "x", "type": "tso.unknown", "params": {"b": 1, "a": 2}}]}]},
      "mappings": [{"src": "a", "dst": "t.vca", "to": "1/2", "zone": [0, 1], "hysteresis": 0.04},
                   {"src": "a", "dst": "t.level", "steps": [0, "-inf", 1], "hysteresis": 0.02, "change": "next16th"},
                   {"src": "b", "dst": "rack.wet", "delta": 0.5, "zone": [0.2, 0.8], "curve": "pow(2)", "polarity": "bi"}],
      "provenance": "just text"})json"));
  // The fragments are searched as plain substrings, so they also fix member order, and those that
  // run to the closing brace prove that nothing else was written. Examples are the label equal to
  // its id, the role "aux", a band level of 0 and the zone [0, 1], which all vanish. Known types
  // get their parameters in a fixed order (split1 before split2), whereas tso.unknown keeps b
  // before a as in the source.
  for (const char* expected :
       {R"({"slot": 0, "id": "a", "role": "time", "glideMs": 20})", R"({"slot": 1, "id": "b", "bipolar": true, "glideMs": 0})",
        R"({"slot": 2, "id": "c", "default": 0.25})", R"("outputDb": "-inf")", R"("guard": {"ceilingDb": -0.5})",
        R"("params": {"split1": "1/4", "split2": 900})", R"({"id": "s_band1", "level": "-inf"},)", R"({"id": "s_band2"}
)",
        R"("params": {"level": "-inf", "vca": 0.5})", R"("params": {"b": 1, "a": 2})",
        R"({"src": "a", "dst": "t.vca", "to": "1/2"})",
        R"({"src": "a", "dst": "t.level", "steps": [0, "-inf", 1], "change": "next16th"})",
        R"({"src": "b", "dst": "rack.wet", "zone": [0.2, 0.8], "delta": 0.5, "curve": {"pow": 2}, "polarity": "bi"})"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // Provenance given as a bare string is dropped; the object form survives, as the modulator test
  // shows.
  EXPECT_EQ(text.find("provenance"), std::string::npos);
  // A "pow(x)" curve outside the object form's range keeps the text form, which reads back.
  const std::string steep = writePresetText(read(R"json({"format": "tsofx.preset", "formatVersion": 1, "id": "p",
      "name": "", "controls": [{"id": "a"}], "rack": {},
      "mappings": [{"src": "a", "dst": "x.y", "delta": 1, "curve": "pow(250)"},
                   {"src": "a", "dst": "x.z", "delta": 1, "curve": "pow(0.0000001)"}]})json"));
  EXPECT_NE(steep.find(R"x("curve": "pow(250)")x"), std::string::npos) << steep;
  EXPECT_NE(steep.find(R"x("curve": "pow(0.0000001)")x"), std::string::npos) << steep;
  // Comparing the exponent itself makes sure that the text form carries the full value back, not
  // merely that the text looks right.
  EXPECT_EQ(read(steep).mappings[1].curve.exponent, 1e-7f);
  // Neither the 0.04 on the mapping without steps nor the 0.02 on the one with steps is written
  // out.
  EXPECT_EQ(text.find("hysteresis"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // Together with the check before it, this demands exactly one newline at the end of the text.
  EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(PresetWriter, ModulatorsFromTheirSourceWithChangedParameters) {
  PresetSpec spec = read(R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "",
      "controls": [{"id": "a"}], "rack": {},
      "modulators": [
        {"depth": 0.5, "type": "beatLfo", "id": "l", "shape": "square"},
        {"id": "d", "type": "drift", "hz": 2},
        {"id": "e", "type": "drift"},
        {"id": "r", "type": "ramp", "trigger": {"beats": 2, "type": "cycle"}},
        {"id": "q", "type": "ramp", "cycleBeats": 2, "trigger": {"type": "cycle"}},
        {"id": "u", "type": "ramp", "trigger": {"control": "a", "type": "controlRise"}}],
      "provenance": {"n": 0.1234567891, "big": 123456789012345, "list": [1.5, true, null]}})");
  // Changes a parameter in the parsed spec only and leaves the modulator's source as it was, so
  // the writer has to merge the two. An existing setting is overwritten and a missing one
  // appended, which keeps a name from appearing twice.
  auto set = [&](std::size_t i, const char* name, float value) {
    for (ParamSetting& p : spec.modulators[i].spec.params)
      if (p.name == name) {
        p.value = value;
        return;
      }
    spec.modulators[i].spec.params.push_back({name, value});
  };
  set(0, "shape", 2.5f);
  set(0, "polarity", 1.0f);
  set(1, "cycleBeats", 4.0f);
  set(2, "cycleBeats", 0.0f);
  set(3, "cycleBeats", 8.0f);
  set(4, "cycleBeats", 8.0f);
  set(5, "above", 0.75f);
  const std::string text = writePresetText(spec);
  // A changed value goes back to where the source had it: cycleBeats 8 lands in the trigger's
  // beats for "r", but in the top-level cycleBeats for "q". Tempo and free rate exclude each
  // other, so cycleBeats 4 replaces the "hz" of "d", and cycleBeats 0 makes "e" state an hz
  // although its source has neither. Numeric choices turn back into names, such as polarity 1 into
  // "bi". The 15-digit integer in the provenance keeps all its digits.
  for (const char* expected :
       {R"({"id": "l", "type": "beatLfo", "shape": "rampDown", "depth": 0.5, "polarity": "bi"})",
        R"({"id": "d", "type": "drift", "cycleBeats": 4})", R"({"id": "e", "type": "drift", "hz": 1})",
        R"({"id": "r", "type": "ramp", "trigger": {"type": "cycle", "beats": 8}})",
        R"({"id": "q", "type": "ramp", "cycleBeats": 8, "trigger": {"type": "cycle"}})",
        R"({"id": "u", "type": "ramp", "trigger": {"type": "controlRise", "control": "a", "above": 0.75}})",
        R"("provenance": {"n": 0.123456789, "big": 123456789012345, "list": [1.5, true, null]})"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  set(0, "shape", -1.0f);
  // Shape numbers outside the list of names go to its ends: -1 gives "sine" here and 7 gives
  // "square" below.
  EXPECT_NE(writePresetText(spec).find(R"("shape": "sine")"), std::string::npos);
  set(0, "shape", 7.0f);
  EXPECT_NE(writePresetText(spec).find(R"("shape": "square")"), std::string::npos);
  // Without a source the writer has nothing to start from, so the entry becomes an empty object
  // even though its parameters are still set. It keeps its place in the list.
  spec.modulators[1].source.clear();
  EXPECT_NE(writePresetText(spec).find("    {},\n"), std::string::npos);
}

// The rack's preset text holds its current values: base values for mapped parameters, numbers where
// a notation's value changed.
TEST(PresetWriter, RackSnapshot) {
  const std::string text = R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "",
      "controls": [{"id": "a"}], "rack": {"chain": [{"id": "t", "type": "tso.trim", "params": {"level": "-inf"}},
        {"id": "s", "type": "split", "bands": [{"id": "lo"}, {"id": "hi"}]}]},
      "modulators": [{"id": "m", "type": "lfo"}],
      "mappings": [{"src": "a", "dst": "t.vca", "to": 0}, {"src": "m", "dst": "lo.pan", "to": 1}]})";
  RackBuildResult built = compilePreset(text.data(), text.size(), {});
  ASSERT_NE(built.rack, nullptr) << built.error;
  Rack& rack = *built.rack;
  // With the control at 1 the mapping drives t.vca towards 0, so the comparison below would fail
  // if the snapshot took mapped values instead of base values.
  rack.setControl(0, 1.0f);
  rack.prepare(48000.0, 512);
  // Both sides are read back first, so the comparison is between specs and does not depend on
  // layout.
  EXPECT_EQ(read(rack.presetText()), read(writePresetText(*rack.spec()))) << "nothing changed yet";
  EXPECT_NE(rack.presetText().find(R"("level": "-inf")"), std::string::npos);
  rack.setParameter("t", "level", -12.0f);
  rack.setParameter("t", "vca", 0.25f);
  rack.setParameter("s", "split1", 400.0f);
  rack.setParameter("hi", "level", -3.0f);
  rack.setParameter("m", "hz", 3.0f);
  // The id "rack" addresses the rack's own fields, so this arrives in the snapshot's wet and not
  // in a node's parameters.
  rack.setParameter("rack", "wet", 0.5f);
  const PresetSpec snapshot = read(rack.presetText());
  EXPECT_EQ(snapshot.wet, 0.5f);
  EXPECT_EQ(snapshot.chain[0].params, (std::vector<ParamSetting>{{"level", -12.0f}, {"vca", 0.25f}}));
  // The level was "-inf" in the source. Once it is set to -12 the old notation must go, or the
  // text would still state the former value.
  EXPECT_TRUE(snapshot.chain[0].paramTexts.empty());
  // Only the parameter that was set appears, so values left at their defaults do not leak into the
  // snapshot.
  EXPECT_EQ(snapshot.chain[1].params, (std::vector<ParamSetting>{{"split1", 400.0f}}));
  EXPECT_EQ(snapshot.chain[1].branches[1].level, -3.0f);
  EXPECT_EQ(snapshot.modulators[0].spec.params, (std::vector<ParamSetting>{{"hz", 3.0f}}));
  // A rack that was never built from a preset has no text to give and returns an empty string.
  Rack empty;
  EXPECT_EQ(empty.presetText(), "");
}

// Random presets that use every part of the format read back to what was written.
class PresetGenerator {
 public:
  explicit PresetGenerator(unsigned seed) : random_(seed) {}

  std::string document() {
    std::ostringstream out;
    // The names mix a raw UTF-8 letter with JSON escapes: a surrogate pair that must join into one
    // code point, a control character, and an escaped slash that the writer puts back unescaped.
    out << R"({"format": "tsofx.preset", "formatVersion": 1, "id": ")" << pick({"p", "a b.c", "x"}) << R"(", "name": ")"
        << pick({"", "Name", "caf\u00e9 \\t", "\\ud83c\\udfb6 \\u0007 \\/"}) << '"';
    if (chance()) out << R"(, "category": "c", "description": "d", "tags": ["t1", "t2"])";
    // Truncation gives 0 to 3 controls. With none, the list is empty and the mappings from "c0"
    // further down are left out, since their source would not exist.
    const int controls = int(uniform(0, 4));
    out << R"(, "controls": [)";
    for (int i = 0; i < controls; ++i) {
      out << (i ? ", " : "") << R"({"id": "c)" << i << '"';
      if (chance()) out << R"(, "label": "L)" << i << '"';
      if (chance()) out << R"(, "role": ")" << pick({"time", "color", "feedback", "bandKill", "aux"}) << '"';
      if (chance()) out << R"(, "bipolar": true)";
      if (chance()) out << R"(, "default": )" << number(0, 1);
      if (chance()) out << R"(, "glideMs": )" << number(0, 1000);
      if (chance()) out << R"(, "pad": ")" << pick({"x", "y", "none"}) << '"';
      out << "}";
    }
    // Levels are drawn either as "-inf" or as a number, so both notations of the same field go
    // through the round trip.
    out << R"(], "rack": {"wet": )" << number(0, 1) << R"(, "outputDb": )"
        << (chance() ? std::string("\"-inf\"") : number(-60, 12)) << R"(, "tail": ")" << pick({"cut", "ringOut"})
        << R"(", "mixLaw": ")" << pick({"linear", "equalPower", "dryPlusWet"}) << R"(", "guard": {"ceilingDb": )"
        << number(-1, 0) << R"(}, "chain": [)";
    out << R"({"id": "t", "type": "tso.trim", "params": {"level": )" << (chance() ? std::string("\"-inf\"") : number(-60, 12))
        << R"(, "vca": )" << (chance() ? std::string("\"1/3\"") : number(0, 1)) << "}}";
    out << R"(, {"id": "s", "type": "split", "params": {"split1": )" << number(30, 1000)
        << R"(}, "bands": [{"id": "lo", "level": )" << number(-60, 12) << R"(, "pan": )" << number(-1, 1)
        << R"(, "nodes": [{"id": "e", "type": "tso.echo", "wet": )" << number(0, 1) << R"(}]}, {"id": "hi"}]})";
    out << R"(, {"id": "c", "type": "chain", "mixLaw": "equalPower", "wet": 0.5, "nodes": []})";
    out << R"(, {"id": "par", "type": "parallel", "branches": [{}, {"mixLaw": "dryPlusWet", "wet": )" << number(0, 1) << "}]}";
    // Modulator members in the writer's order, which the writer does not keep from the source.
    out << R"(]}, "modulators": [{"id": "m1", "type": "beatLfo", "shape": ")" << pick({"sine", "square"})
        << R"(", "cycleBeats": )" << number(0.015625, 64) << R"(}, {"id": "m2", "type": "pattern", "steps": ")" << pick({"x_x.", "x..x_", "xxxx"})
        << R"(", "swing": )" << number(0, 0.75) << R"(}, {"id": "m3", "type": "drift", )"
        << (chance() ? R"("hz": 2)" : R"("cycleBeats": 3)") << R"(, "seed": )" << int(uniform(0, 100))
        << R"(}, {"id": "m4", "type": "ramp", "curve": ")" << pick({"exp", "pow(2.5)"}) << R"(", "hold": false}])";
    out << R"(, "mappings": [{"src": "m1", "dst": "lo.pan", "to": )" << number(-1, 1) << "}";
    if (controls > 0) {
      out << R"(, {"src": "c0", "dst": "t.level", "steps": [)" << number(-60, 12) << R"(, "-inf", "-3/2"], "hysteresis": )"
          << number(0, 0.05) << R"(, "change": ")" << pick({"immediate", "nextBeat", "next16th"}) << R"("})";
      // The zone's ends come from separate ranges, at most 0.4 and at least 0.6, so they are in
      // ascending order whatever is drawn. The table's inputs 0, 0.5 and 1 ascend as well.
      out << R"(, {"src": "c0", "dst": "rack.wet", "delta": )" << number(-1, 1) << R"(, "zone": [)" << number(0, 0.4)
          << ", " << number(0.6, 1) << R"(], "curve": {"table": [[0, 0], [0.5, )" << number(0, 1) << R"(], [1, 1]]}})";
    }
    // The fraction 0.125 fits within nine significant digits, so the rounding of doubles cannot
    // make the specs differ.
    out << R"(], "provenance": {"seed": )" << int(uniform(0, 1000)) << R"(, "x": [0.125, "s", {"deep": [true, null]}]}})";
    return out.str();
  }

 private:
  bool chance() { return uniform(0, 1) < 0.5; }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
  // A float inside [lo, hi] written as the writer would, so that every bit of it must survive.
  std::string number(double lo, double hi) { return formatFloat(float(uniform(lo, hi))); }
  // The distribution includes both of its bounds, hence size() - 1; an empty list would wrap that
  // around. The returned pointers stay valid after the list is gone because the options are string
  // literals.
  const char* pick(std::initializer_list<const char*> options) {
    return options.begin()[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random_)];
  }
  std::mt19937 random_;
};

// A modulator's source reflects the document it was read from, and the writer may order its
// members differently. Clearing it on a copy leaves the parsed meaning to be compared.
PresetSpec withoutSources(PresetSpec spec) {
  for (ModulatorEntry& entry : spec.modulators) entry.source.clear();
  return spec;
}

TEST(PresetWriter, GeneratedPresetsReadBackToWhatWasWritten) {
  // The fixed seed repeats the same 200 documents on each run with a given standard library; the
  // distributions may draw differently on another one.
  PresetGenerator generator(20240611u);
  for (int i = 0; i < 200; ++i) {
    const std::string document = generator.document();
    const PresetSpec spec = read(document);
    const std::string written = writePresetText(spec);
    const PresetSpec back = read(written);
    ASSERT_EQ(withoutSources(back), withoutSources(spec)) << document << "\n" << written;
    // This covers what the comparison above leaves out: the modulator sources must also yield the
    // same text on a second pass.
    ASSERT_EQ(writePresetText(back), written) << written;
    std::string error;
    // Compiling shows that the written text can be built into a rack, which is more than being
    // readable.
    const RackBuildResult built = compilePreset(written.data(), written.size(), {});
    ASSERT_NE(built.rack, nullptr) << built.error << "\n" << written;
  }
}

}  // namespace
}  // namespace tso
