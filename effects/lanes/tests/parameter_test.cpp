// Parameters: construction checks, reading by kind, layouts and smoothing.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/lanes/parameters/parameter.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/parameters/smoothed_parameter.h"
#include "effects/playback/tests/log_capture.h"

namespace {

using Type = Parameter::Type;

// The check messages that a construction wrote, in order.
juce::StringArray checkMessages(const LogCapture& log) {
  // Cuts each matching line down to the text behind the marker, so the cases can compare bare
  // messages. Lines without the marker are skipped, which keeps other logging out of the result.
  juce::StringArray messages;
  for (const juce::String& line : log.lines())
    if (line.contains("[tessaro::fxrackCheck] ")) messages.add(line.fromFirstOccurrenceOf("[tessaro::fxrackCheck] ", false, false));
  return messages;
}

// The parameter is built through a function and not stored ready-made, because the construction
// itself is under test: it has to run after the log capture exists and the failure count has been
// read.
struct CheckCase {
  const char* label;
  std::function<Parameter()> make;
  std::vector<const char*> expected;
};

// Several checks can fail in one construction, and the order of the messages is part of the
// expectation. The choice without options shows it: 0 options fail the options check, then the
// maximum (1 is not 0 - 1), then the steps (2 is not 0).
TEST(ParameterChecks, EachFailedCheckIsCountedAndLoggedOnceInTableOrder) {
  const juce::StringArray abc{"A", "B", "C"};
  // Type(7) in the last case is no named kind, so just the general range check applies: the
  // default 3 lies outside 0 to 1, while its 9 steps raise nothing.
  const std::vector<CheckCase> cases = {
      {"choice with steps", [&] { return Parameter("c", "c", Type::Choice, 0, 2, 0, 3, {}, abc, nullptr); }, {}},
      {"choice without steps",
       [&] { return Parameter("c", "c", Type::Choice, 0, 2, 0, std::nullopt, {}, abc, nullptr); },
       {"Choice type parameters must have numSteps equal to the number of options"}},
      {"choice of the short form", [&] { return Parameter("c", Type::Choice, 0, 2, 1, {}, abc); }, {}},
      {"choice from 1",
       [&] { return Parameter("c", "c", Type::Choice, 1, 2, 1, 3, {}, abc, nullptr); },
       {"Choice type parameters must have a minimum value of 0"}},
      {"choice without options",
       [] { return Parameter("c", "c", Type::Choice, 0, 1, 0, 2, {}, {}, nullptr); },
       {"Choice type parameters must have options",
        "Choice type parameters must have a maximum value of the number of options - 1",
        "Choice type parameters must have numSteps equal to the number of options"}},
      {"int of the short form over 0 to 2.5", [] { return Parameter("i", Type::Int, 0, 2.5f, 1); }, {}},
      {"int with min above max",
       [] { return Parameter("i", Type::Int, 5, 1, 0); },
       {"Default value must be between min and max",
        "Int type parameters must have a whole number of steps between min and max"}},
      {"int with the wrong steps",
       [] { return Parameter("i", "i", Type::Int, 0, 10, 0, 10, {}, {}, nullptr); },
       {"Int type parameters must have numSteps equal to the number of whole steps between min and max"}},
      {"bool of the short form", [] { return Parameter("b", Type::Bool, 0, 1, 0); }, {}},
      {"bool failing everything",
       [] { return Parameter("b", "b", Type::Bool, 1, 3, 0, std::nullopt, {}, {}, nullptr); },
       {"Default value must be between min and max", "Bool type parameters must have a minimum value of 0",
        "Bool type parameters must have a maximum value of 1", "Bool type parameters must have numSteps equal to 2"}},
      {"float over 1 to 1", [] { return Parameter("f", Type::Float, 1, 1, 1); }, {"Min and max values must not be equal"}},
      {"float with its default outside",
       [] { return Parameter("f", Type::Float, 0, 1, 2); },
       {"Default value must be between min and max"}},
      {"float with a NaN default",
       [] { return Parameter("f", Type::Float, 0, 1, std::numeric_limits<float>::quiet_NaN()); },
       {"Default value must be between min and max"}},
      {"float with steps",
       [] { return Parameter("f", "f", Type::Float, 0, 1, 0, 4, {}, {}, nullptr); },
       {"Float type parameters must not have numSteps defined"}},
      {"centre outside", [] { return Parameter("f", Type::Float, 0, 1, 0, 2.0f); }, {"Center value must be between min and max"}},
      {"external without a plug-in parameter",
       [] { return Parameter("e", "e", Type::External, 0, 1, 0, std::nullopt, {}, {}, nullptr); },
       {"External type parameters must have an associated plugin parameter"}},
      {"external of the plug-in host",
       [] { return Parameter("e", "e", Type::External, 0, 1, 0, std::nullopt, {}, {}, nullptr, true); },
       {}},
      {"unknown kind",
       [] { return Parameter("u", "u", Type(7), 0, 1, 3, 9, {}, {}, nullptr); },
       {"Default value must be between min and max"}},
  };
  for (const CheckCase& testCase : cases) {
    SCOPED_TRACE(testCase.label);
    LogCapture log;
    // The counter keeps running from case to case, so each case compares the difference and not
    // the total.
    const std::int64_t before = tessaro::failedCheckCount();
    const Parameter parameter = testCase.make();
    const juce::StringArray messages = checkMessages(log);
    // Stops the test on a wrong number of messages, as the loop below indexes both lists by the
    // expected size. The joined messages show what was logged instead.
    ASSERT_EQ(messages.size(), int(testCase.expected.size())) << messages.joinIntoString(" | ");
    for (size_t i = 0; i < testCase.expected.size(); ++i) EXPECT_EQ(messages[int(i)], testCase.expected[i]);
    // Ties the counter to the log: a check that logged without counting, or counted without
    // logging, would make the two numbers differ.
    EXPECT_EQ(tessaro::failedCheckCount() - before, std::int64_t(testCase.expected.size()));
  }
}

TEST(ParameterChecks, ShortFormDerivesStepsAndCopiesAreNotCheckedAgain) {
  // The bounds 0 and 2.5 hold the whole values 0, 1 and 2, hence 3 steps. From -3 to 3 there are
  // 7, because zero counts too.
  EXPECT_EQ(Parameter("i", Type::Int, 0, 2.5f, 0).numSteps, 3);
  EXPECT_EQ(Parameter("i", Type::Int, -3, 3, 0).numSteps, 7);
  EXPECT_EQ(Parameter("c", Type::Choice, 0, 1, 0, {}, {"x", "y"}).numSteps, 2);
  EXPECT_EQ(Parameter("b", Type::Bool, 0, 1, 0).numSteps, 2);
  EXPECT_FALSE(Parameter("f", Type::Float, 0, 1, 0).numSteps.has_value());
  EXPECT_EQ(Parameter("f", Type::Float, 0, 1, 0).name, "f");

  // Built before the capture and before the count is read, so its own failed check (default 2
  // outside 0 to 1) stays out of the comparison and only the copying is measured.
  const Parameter broken("f", Type::Float, 0, 1, 2);
  LogCapture log;
  const std::int64_t before = tessaro::failedCheckCount();
  const Parameter copy(broken);
  EXPECT_EQ(tessaro::failedCheckCount(), before);
  // The copy takes over the stored 2.0 as it is; copying does not clamp it.
  EXPECT_EQ(copy.value.load(), 2.0f);
}

// One value goes in through setValue() and is then read through three getters, each with its own
// expectation.
struct ReadCase {
  const char* label;
  Type type;
  float min, max, set;
  float value;
  bool asBool;
  int asInt;
};

TEST(ParameterValues, ReadByKind) {
  const std::vector<ReadCase> cases = {
      {"int above its range", Type::Int, 0, 10, 12.7f, 10, true, 10},
      {"int below its range", Type::Int, 0, 10, -0.7f, 0, false, 0},
      {"int truncates", Type::Int, 0, 10, 3.9f, 3, true, 3},
      {"negative int truncates toward zero", Type::Int, -5, 5, -2.7f, -2, true, -2},
      {"int bounds truncate too", Type::Int, 0.5f, 10.5f, 10.4f, 10, true, 10},
      {"bool below one half", Type::Bool, 0, 1, 0.49f, 0, false, 0},
      {"bool at one half", Type::Bool, 0, 1, 0.5f, 1, true, 1},
      {"float clamps on setting", Type::Float, 0, 1, 2, 1, true, 1},
      {"float keeps fractions", Type::Float, -1, 1, -0.25f, -0.25f, true, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The minimum doubles as the default, which keeps every case within the range check at
    // construction.
    Parameter parameter("p", c.type, c.min, c.max, c.min);
    parameter.setValue(c.set);
    EXPECT_EQ(parameter.getValue(), c.value);
    EXPECT_EQ(parameter.getBoolValue(), c.asBool);
    EXPECT_EQ(parameter.getIntValue(), c.asInt);
  }
}

TEST(ParameterValues, NaNIsRefusedAndAnUncheckedDefaultReadsClamped) {
  Parameter parameter("f", Type::Float, 0, 1, 0.25f);
  // NaN fails every comparison, so clamping by comparisons could let it through. The set is
  // dropped instead and the former 0.25 stays.
  parameter.setValue(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(parameter.getValue(), 0.25f);

  // A default outside the range is reported but still stored. The raw value is 2.0, and getValue()
  // clamps on reading, so readers see 1.0.
  const Parameter outside("f", Type::Float, 0, 1, 2);
  EXPECT_EQ(outside.value.load(), 2.0f);
  EXPECT_EQ(outside.getValue(), 1.0f);

  // A kind without a reading rule of its own gives the value as it is, with no truncation, and
  // counts as true because 0.75 is not zero.
  const Parameter unknown("u", "u", Type(9), 0, 1, 0.75f, std::nullopt, {}, {}, nullptr);
  EXPECT_EQ(unknown.getValue(), 0.75f);
  EXPECT_TRUE(unknown.getBoolValue());
}

TEST(ParameterLayout, DuplicatesAreRefusedAndLookupsFindNothingOutside) {
  LogCapture log;
  ParameterLayout layout({Parameter("a", Type::Float, 0, 1, 0.1f), Parameter("b", Type::Float, 0, 1, 0.2f)});
  // The first parameter with an id wins: the refused one would have brought 0.9, and the lookup
  // below still finds 0.1.
  EXPECT_FALSE(layout.addParameter(Parameter("a", Type::Float, 0, 1, 0.9f)));
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout.findParameter("a")->getValue(), 0.1f);
  EXPECT_EQ(log.count("attempting to add a duplicate parameter to the parameter layout (a)"), 1);

  EXPECT_EQ(layout.getParameter(2), nullptr);
  // std::size_t(-1) is the largest index there is. A bounds check that adds 1 to the index would
  // wrap to 0 and accept it.
  EXPECT_EQ(layout.getParameter(std::size_t(-1)), nullptr);
  EXPECT_EQ(layout.findParameter("c"), nullptr);
  // Ids are compared with their case, so "A" does not find "a".
  EXPECT_EQ(layout.findParameter("A"), nullptr);

  // Only ids have to be unique. Two parameters may share a name, and the lookup by name gives the
  // one added first.
  layout.addParameter(Parameter("c", "shared", Type::Float, 0, 1, 0, std::nullopt, {}, {}, nullptr));
  layout.addParameter(Parameter("d", "shared", Type::Float, 0, 1, 0, std::nullopt, {}, {}, nullptr));
  EXPECT_EQ(layout.findParameterByName("shared")->id, "c");
  EXPECT_EQ(layout.findParameterByName("nobody"), nullptr);
}

TEST(ParameterLayout, PointersStayValidAndCopiesAreDeep) {
  ParameterLayout layout;
  layout.addParameter(Parameter("first", Type::Float, 0, 1, 0));
  // Taken while the layout holds a single parameter. The 200 additions that follow would move the
  // elements of a plain growing array and leave this pointer dangling, so the layout must keep
  // each parameter at a fixed address.
  Parameter* first = layout.findParameter("first");
  for (int i = 0; i < 200; ++i) layout.addParameter(Parameter("p" + juce::String(i), Type::Float, 0, 1, 0));
  EXPECT_EQ(layout.getParameter(0), first);

  first->setValue(0.6f);
  // Set to a non-zero time so that the copy can show it does not take this over: the value travels
  // with a copy, the time of the plug-in's last change starts again at 0.
  first->lastPluginChangeMs.store(1234.0);
  const ParameterLayout copy(layout);
  ASSERT_EQ(copy.size(), layout.size());
  EXPECT_NE(copy.findParameter("first"), first);
  EXPECT_EQ(copy.findParameter("first")->getValue(), 0.6f);
  EXPECT_EQ(copy.findParameter("first")->lastPluginChangeMs.load(), 0.0);
  // "first" has index 0 and "p0" index 1, so "p199" is at 200. Lookup by id and by index must
  // reach the same object inside the copy.
  EXPECT_EQ(copy.findParameter("p199"), copy.getParameter(200));

  ParameterLayout assigned;
  assigned.addParameter(Parameter("other", Type::Float, 0, 1, 0));
  // Assignment replaces the contents and does not merge them, so "other" is gone afterwards.
  assigned = layout;
  EXPECT_EQ(assigned.findParameter("other"), nullptr);
  EXPECT_EQ(assigned.findParameter("first")->getValue(), 0.6f);
  // Changing the source after the assignment shows that the two layouts share no parameter.
  first->setValue(0.1f);
  EXPECT_EQ(assigned.findParameter("first")->getValue(), 0.6f);
}

TEST(SmoothedParameter, RampsOver440StepsUnlessItsLengthIsZero) {
  Parameter parameter("f", Type::Float, 0, 1, 0);
  SmoothedParameter smoothed(&parameter);
  parameter.setValue(1);
  smoothed.updateTarget();
  // 439 of the 440 steps leave the value just short of the target; the next call must land on
  // exactly 1.0, not merely near it.
  for (int i = 0; i < 439; ++i) smoothed.getNextValue();
  EXPECT_LT(smoothed.getCurrentValue(), 1.0f);
  EXPECT_EQ(smoothed.getNextValue(), 1.0f);

  // A target nearly equal to the present one does not restart the ramp.
  smoothed.setCurrentAndTargetValue(0.5f);
  // std::nextafter gives the closest float above 0.5, the smallest difference a target can have.
  smoothed.setTargetValue(std::nextafter(0.5f, 1.0f));
  EXPECT_FALSE(smoothed.isSmoothing());

  // Changing the ramp length also sets the value back to the parameter's own, which is still 1, so
  // the 0.5 from above is gone.
  smoothed.setRampLength(0);
  EXPECT_EQ(smoothed.getCurrentValue(), 1.0f);
  // With a length of zero there is nothing to step through, and a new target holds at once.
  smoothed.setTargetValue(0.25f);
  EXPECT_EQ(smoothed.getCurrentValue(), 0.25f);

  // The new length again starts from the parameter's 1.0, not from 0.25. At 44100 Hz, 0.1 s is
  // 4410 steps, so 2205 of them lead halfway from 1.0 to 0.0, to 0.5.
  smoothed.setRampLength(0.1f);
  smoothed.setTargetValue(0.0f);
  EXPECT_FLOAT_EQ(smoothed.skip(2205), 0.5f);
  // 2205 steps are left, and skipping 5000 stops at the target without running past it.
  EXPECT_EQ(smoothed.skip(5000), 0.0f);
}

TEST(SmoothedParameter, WithoutParameterReadsZeroAndOnlyTheNullPointerIsLogged) {
  LogCapture log;
  // An object made without any argument is a legitimate empty state and logs nothing, unlike one
  // that is handed a null pointer.
  SmoothedParameter empty;
  EXPECT_EQ(log.count("Error: invalid parameter supplied to SmoothedParameter"), 0);
  SmoothedParameter null(nullptr);
  EXPECT_EQ(log.count("Error: invalid parameter supplied to SmoothedParameter"), 1);
  // Must do nothing without a parameter to read; the values below stay at 0.
  null.updateTarget();
  EXPECT_EQ(null.getNextValue(), 0.0f);
  EXPECT_EQ(null.getParameterValue(), 0.0f);
}

}  // namespace
