// The host side of one external multi-effect instance against the test suite: the host context,
// instance set-up and teardown, the nine parameter values per block with the deferred bypass, the
// processing call with its context and fade-in, and the preset state stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/lanes/multieffect/tests/multi_effect_test_support.h"
#include "effects/lanes/multieffect/vst3_helpers.h"
#include "effects/playback/tests/log_capture.h"

using namespace Steinberg;
using multieffect_test::SuiteTest;

namespace {

// The library hands out an untyped address, which is cast to the signature of the entry point. A
// library without that symbol gives a null factory instead of a call through a null pointer.
IPluginFactory* factoryOf(juce::DynamicLibrary& library) {
  auto get = reinterpret_cast<IPluginFactory* (*)()>(library.getFunction("GetPluginFactory_kmup"));
  return get != nullptr ? get() : nullptr;
}

// The base fixture provides the loaded test suite and its control block, through which the tests
// set the suite's behaviour and read back what it was asked to do. Each instance gets the one
// global host context, so reference counts carry over from test to test and have to be balanced.
class Vst3HelpersTest : public SuiteTest {
 protected:
  std::unique_ptr<MultiEffectInstance> create() {
    return VST3Helpers::createInstance(VST3Helpers::hostApplication, factoryOf(library));
  }
};

TEST(HostApplication, AnswersOnlyItsOwnInterfaceAndMakesNothing) {
  VST3Helpers::HostApplication& host = VST3Helpers::hostApplication;
  EXPECT_EQ(host.queryInterface(Vst::IHostApplication::iid, nullptr), kInvalidArgument);
  // Starts out non-null, so that the null found after the refusal must have been written by
  // queryInterface.
  void* object = &host;
  // Even the base interface FUnknown is refused; only IHostApplication itself is answered.
  EXPECT_EQ(host.queryInterface(FUnknown::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  const uint32 before = host.referenceCount();
  ASSERT_EQ(host.queryInterface(Vst::IHostApplication::iid, &object), kResultOk);
  EXPECT_EQ(object, static_cast<Vst::IHostApplication*>(&host));
  EXPECT_EQ(host.referenceCount(), before + 1);
  // Gives back the reference that the successful query added. The object is global, so a reference
  // left over would upset the tests that expect a count of 1.
  host.release();

  Vst::String128 name;
  // Filled with 0xff so that the terminator, and the zero in the last of the 128 characters, must
  // come from getName.
  std::memset(name, 0xff, sizeof name);
  ASSERT_EQ(host.getName(name), kResultOk);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Tessaro");
  EXPECT_EQ(name[127], 0);

  TUID classId{};
  TUID interfaceId{};
  object = &host;
  // A well-formed request is answered with kNoInterface, as the host makes no objects, while a
  // missing class id or result pointer is an invalid argument.
  EXPECT_EQ(host.createInstance(classId, interfaceId, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(host.createInstance(classId, interfaceId, nullptr), kInvalidArgument);
  EXPECT_EQ(host.createInstance(nullptr, interfaceId, &object), kInvalidArgument);
}

TEST(HostApplication, ReleasesBeyondItsReferencesNeverTakeItBelowOne) {
  VST3Helpers::HostApplication& host = VST3Helpers::hostApplication;
  // The count is already 1, and each further release returns 1 again. The context is a global
  // object and must not reach zero through a plug-in's surplus releases.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(host.release(), 1u);
  EXPECT_EQ(host.referenceCount(), 1u);
  // Counting still works after the surplus releases: they are not remembered and set off against
  // later references.
  EXPECT_EQ(host.addRef(), 2u);
  EXPECT_EQ(host.release(), 1u);
}

TEST(FixedParameterChanges, HoldsNineSinglePointQueues) {
  // The queues sit inside the object in a fixed number, so a tenth parameter is answered with null
  // instead of growing the list.
  VST3Helpers::FixedParameterChanges<9> changes;
  void* object = nullptr;
  EXPECT_EQ(changes.queryInterface(Vst::IParameterChanges::iid, &object), kResultOk);
  EXPECT_EQ(object, &changes);
  EXPECT_EQ(changes.queryInterface(Vst::IParamValueQueue::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(changes.queryInterface(Vst::IParameterChanges::iid, nullptr), kInvalidArgument);
  for (int i = 0; i < 9; ++i) {
    int32 index = -1;
    Vst::IParamValueQueue* queue = changes.addParameterData(Vst::ParamID(100 + i), index);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(index, i);
    // 77 is a marker: addPoint leaves the point index as the caller set it.
    int32 pointIndex = 77;
    // The sample offset of 512 is not kept. Reading the point back below gives offset 0, so a
    // value applies from the start of its block.
    EXPECT_EQ(queue->addPoint(512, 0.1 * i, pointIndex), kResultOk);
    EXPECT_EQ(pointIndex, 77);
  }
  int32 index = -1;
  EXPECT_EQ(changes.addParameterData(200, index), nullptr);
  EXPECT_EQ(changes.getParameterCount(), 9);
  EXPECT_EQ(changes.getParameterData(9), nullptr);
  EXPECT_EQ(changes.getParameterData(-1), nullptr);
  Vst::IParamValueQueue* third = changes.getParameterData(3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->getParameterId(), 103u);
  EXPECT_EQ(third->getPointCount(), 1);
  int32 offset = -1;
  Vst::ParamValue value = 0;
  // The queue holds a single point and returns it for any index, here 5, although the count is 1.
  EXPECT_EQ(third->getPoint(5, offset, value), kResultOk);
  EXPECT_EQ(offset, 0);
  EXPECT_DOUBLE_EQ(value, 0.3);
  EXPECT_EQ(third->queryInterface(Vst::IParamValueQueue::iid, &object), kResultOk);
  EXPECT_EQ(third->queryInterface(Vst::IParameterChanges::iid, &object), kNoInterface);
}

// The suite writes each call it receives into one string, so comparing that string checks the
// calls and their order together.
TEST_F(Vst3HelpersTest, SetsAnInstanceUpAndTearsItDownInReverseOrder) {
  {
    std::unique_ptr<MultiEffectInstance> instance = create();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance->component, nullptr);
    EXPECT_NE(instance->controller, nullptr);
    EXPECT_NE(instance->processor, nullptr);
    EXPECT_STREQ(control->hostName, "Tessaro");
    EXPECT_STREQ(control->calls, "component.initialize;setActive(true);controller.initialize;");
    // Empties the record, so that after the block closes and destroys the instance only the
    // teardown calls are left.
    control->calls[0] = 0;
  }
  EXPECT_STREQ(control->calls, "setProcessing(false);setActive(false);controller.terminate;component.terminate;");
}

// Each row stops the set-up one step later. The recorded calls show that only steps that succeeded
// are undone: a refused setActive(true) is not followed by setActive(false), but a missing
// controller, noticed after activation, is.
TEST_F(Vst3HelpersTest, RefusedSetUpsGiveNoInstanceAndReleaseWhatWasMade) {
  struct Case {
    const char* name;
    void (*configure)(TsoTestSuiteControl&);
    const char* logged;
    const char* calls;
  };
  const Case cases[] = {
      {"no classes", [](TsoTestSuiteControl& c) { c.classCount = 0; },
       "Failed to create MultiEffect instance, no classes available", ""},
      {"setupProcessing refused", [](TsoTestSuiteControl& c) { c.refuseSetupProcessing = 1; }, nullptr,
       "component.initialize;component.terminate;"},
      {"setActive refused", [](TsoTestSuiteControl& c) { c.refuseSetActive = 1; }, nullptr,
       "component.initialize;setActive(true);component.terminate;"},
      {"no controller class", [](TsoTestSuiteControl& c) { c.controllerClassIndex = -1; }, nullptr,
       "component.initialize;setActive(true);setProcessing(false);setActive(false);component.terminate;"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const LogCapture log;
    auto reset = reinterpret_cast<void (*)()>(library.getFunction("tsoTestSuiteReset"));
    // The reset has to come before configure, as it clears the refusals and calls of the row
    // before.
    reset();
    entry.configure(*control);
    EXPECT_EQ(create(), nullptr);
    EXPECT_STREQ(control->calls, entry.calls);
    // The live counts catch a component or controller whose reference was never released, which
    // the record of calls would not show.
    EXPECT_EQ(control->liveComponents, 0);
    EXPECT_EQ(control->liveControllers, 0);
    if (entry.logged != nullptr)
      EXPECT_EQ(log.count(entry.logged), 1);
    else
      EXPECT_EQ(log.count("ERROR"), 0);
  }
  const LogCapture log;
  EXPECT_EQ(VST3Helpers::createInstance(VST3Helpers::hostApplication, nullptr), nullptr);
  EXPECT_EQ(log.count("Failed to create MultiEffect instance, missing factory"), 1);
}

TEST_F(Vst3HelpersTest, FindsTheControllerOnTheComponentOrAsTheControllerClass) {
  // There is no controller class here, so the component itself has to answer as the controller.
  control->controllerClassIndex = -1;
  control->controllerOnComponent = 1;
  EXPECT_NE(create(), nullptr);
  control->controllerOnComponent = 0;
  // Now the class sits at index 2 of three, so the class list has to be searched for it.
  control->classCount = 3;
  control->controllerClassIndex = 2;
  EXPECT_NE(create(), nullptr);
  EXPECT_EQ(VST3Helpers::findEditController(nullptr, nullptr), nullptr);
}

TEST_F(Vst3HelpersTest, SuiteReleasesOfTheHostContextLeaveItAlive) {
  // The suite releases the host context four times more than it should. The floor of one reference
  // keeps the global object usable while the instance lives.
  control->extraHostReleases = 4;
  std::unique_ptr<MultiEffectInstance> instance = create();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(VST3Helpers::hostApplication.referenceCount(), 1u);
  Vst::String128 name{};
  EXPECT_EQ(VST3Helpers::hostApplication.getName(name), kResultOk);
}

TEST_F(Vst3HelpersTest, BypassReachesTheSuiteOneBlockAfterASwitchOff) {
  std::unique_ptr<MultiEffectInstance> instance = create();
  ASSERT_NE(instance, nullptr);
  // Id 427 is the bypass, where 0 means the effect is heard. Parameter 63 gets 0.25 here, and the
  // pending 0.75 for the same slot must win over it.
  instance->controller->setParamNormalized(427, 0.0);
  instance->controller->setParamNormalized(63, 0.25);
  instance->pendingValues[2] = 0.75;  // macro 1

  instance->isEnabled = instance->wasEnabled = true;
  VST3Helpers::ParameterValues values = VST3Helpers::buildParameterValues(*instance);
  // Slot 0 is the bypass and slots 1 to 8 are the macros with ids 62 to 69, so pending value 2
  // belongs to id 63.
  const Steinberg::uint32 ids[9] = {427, 62, 63, 64, 65, 66, 67, 68, 69};
  for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(values[std::size_t(slot)].id, ids[slot]);
  EXPECT_DOUBLE_EQ(values[0].value, 0.0);
  EXPECT_DOUBLE_EQ(values[2].value, 0.75);
  // Nothing is pending for slot 3, so its value comes from the controller, which still holds 0.5.
  EXPECT_DOUBLE_EQ(values[3].value, 0.5);
  // Building the values does not use up a pending one; it is still there for the next call.
  EXPECT_TRUE(instance->pendingValues[2].has_value());

  // Switched off: the first block still carries 0, the next 1.
  instance->isEnabled = false;
  instance->controller->setParamNormalized(427, 1.0);
  values = VST3Helpers::buildParameterValues(*instance);
  EXPECT_DOUBLE_EQ(values[0].value, 0.0);
  EXPECT_TRUE(instance->bypassDeferred);
  // The test has to move wasEnabled on by itself, because building the values leaves it alone.
  instance->wasEnabled = false;
  values = VST3Helpers::buildParameterValues(*instance);
  EXPECT_DOUBLE_EQ(values[0].value, 1.0);
  EXPECT_FALSE(instance->bypassDeferred);

  // On while the bypass parameter says off: counted as a failed check.
  const LogCapture log;
  // The counter runs on through the whole process, so only its increase is checked.
  const std::int64_t failed = tessaro::failedCheckCount();
  // The controller still holds the bypass at 1 from above, which contradicts an enabled instance.
  // The enabled state wins, and 0 is sent.
  instance->isEnabled = instance->wasEnabled = true;
  values = VST3Helpers::buildParameterValues(*instance);
  EXPECT_DOUBLE_EQ(values[0].value, 0.0);
  EXPECT_EQ(tessaro::failedCheckCount(), failed + 1);
  EXPECT_EQ(log.count("isEnabled is out of sync"), 1);
}

TEST_F(Vst3HelpersTest, ProcessesWithTheValuesAContextAndAFadeInOnSwitchOn) {
  std::unique_ptr<MultiEffectInstance> instance = create();
  ASSERT_NE(instance, nullptr);
  juce::AudioBuffer<float> input(2, 512);
  juce::AudioBuffer<float> output(2, 512);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 512; ++i) input.setSample(c, i, 1.0f);
  // Each slot gets its own value from 0.0 to 0.8, so a swapped or skipped slot would be noticed.
  VST3Helpers::ParameterValues values{};
  for (int slot = 0; slot < 9; ++slot)
    values[std::size_t(slot)] = {VST3Helpers::multiEffectParameterIds[std::size_t(slot)], 0.1 * slot};

  AudioPlayhead playhead;
  playhead.position.setBpm(128.0);
  playhead.position.setPpqPosition(4.5);
  playhead.position.setTimeInSamples(88200);
  playhead.position.setIsLooping(true);
  // wasEnabled has not been set, so this block counts as the one that switches on and gets the
  // fade.
  instance->isEnabled = true;
  ASSERT_TRUE(VST3Helpers::processInstance(*instance, input.getArrayOfWritePointers(),
                                           output.getArrayOfWritePointers(), 512, &playhead, values));
  for (int slot = 0; slot < 9; ++slot) EXPECT_DOUBLE_EQ(control->lastValues[slot], 0.1 * slot);
  EXPECT_EQ(control->lastNumSamples, 512);
  using Context = Vst::ProcessContext;
  // The playing and time signature flags are set although the playhead was given neither. The
  // cycle, tempo and beat flags belong to values that were set above.
  EXPECT_EQ(control->lastContextState, uint32(Context::kPlaying | Context::kTimeSigValid | Context::kCycleActive |
                                               Context::kTempoValid | Context::kProjectTimeMusicValid));
  EXPECT_DOUBLE_EQ(control->lastTempo, 128.0);
  EXPECT_DOUBLE_EQ(control->lastProjectTimeMusic, 4.5);
  EXPECT_EQ(control->lastProjectTimeSamples, 88200);
  // The input's first 220 samples rise from silence.
  for (int c = 0; c < 2; ++c) {
    EXPECT_FLOAT_EQ(input.getSample(c, 0), 0.0f);
    // The fade multiplies sample i by i / 220 in the input buffer itself: 110 / 220 is 0.5, and
    // from sample 220 on the input is untouched.
    EXPECT_NEAR(input.getSample(c, 110), 0.5f, 1e-5f);
    EXPECT_NEAR(input.getSample(c, 219), 219.0f / 220.0f, 1e-5f);
    EXPECT_FLOAT_EQ(input.getSample(c, 220), 1.0f);
  }
  // Already on: no fade; no playhead: only the playing state.
  instance->wasEnabled = true;
  // Already scaled by 219 / 220, about 0.9955. A second fade would bring it down to about 0.9909,
  // so an unchanged value shows that there was none.
  const float ramped = input.getSample(0, 219);
  ASSERT_TRUE(VST3Helpers::processInstance(*instance, input.getArrayOfWritePointers(),
                                           output.getArrayOfWritePointers(), 512, nullptr, values));
  EXPECT_EQ(input.getSample(0, 219), ramped);
  EXPECT_EQ(control->lastContextState, uint32(Context::kPlaying));
  // Without a playhead the tempo goes back to 0 instead of keeping the 128 of the call before.
  EXPECT_DOUBLE_EQ(control->lastTempo, 0.0);

  control->refuseProcess = 1;
  EXPECT_FALSE(VST3Helpers::processInstance(*instance, input.getArrayOfWritePointers(),
                                            output.getArrayOfWritePointers(), 512, nullptr, values));
}

TEST_F(Vst3HelpersTest, StateStreamCarriesTheDataBehindItsHeader) {
  std::unique_ptr<MultiEffectInstance> instance = create();
  ASSERT_NE(instance, nullptr);
  const std::string data = "preset bytes";
  ASSERT_TRUE(VST3Helpers::setState(instance->component, juce::MemoryBlock(data.data(), data.size())));
  // Eight bytes of header, the 12 bytes of data and one closing byte make 21.
  ASSERT_EQ(control->stateStreamSize, int(data.size()) + 9);
  // The header is a 1 and then the length of the data, each as four bytes with the lowest first.
  // The data follows directly, and the closing byte checked below is zero.
  const unsigned char head[12] = {1, 0, 0, 0, std::uint8_t(data.size()), 0, 0, 0, 'p', 'r', 'e', 's'};
  EXPECT_EQ(std::memcmp(control->stateHead, head, sizeof head), 0);
  EXPECT_EQ(control->stateTail, 0);

  // A refusal by the component is passed on as false, just like a missing component or controller.
  control->refuseState = 1;
  EXPECT_FALSE(VST3Helpers::setState(instance->component, juce::MemoryBlock(data.data(), data.size())));
  EXPECT_FALSE(VST3Helpers::setState(nullptr, juce::MemoryBlock(data.data(), data.size())));
  EXPECT_FALSE(VST3Helpers::setParameter(nullptr, 62, 0.5f));
  EXPECT_TRUE(VST3Helpers::setParameter(instance->controller, 62, 0.25f));
  EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(62), 0.25);
  // The suite has no parameter with id 5, so the controller's refusal must come back as false.
  EXPECT_FALSE(VST3Helpers::setParameter(instance->controller, 5, 0.25f));
}

}  // namespace
