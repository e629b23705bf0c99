// A small multi-effect suite behind a VST3-shaped factory, for the external multi-effect module's
// tests. Class 0 is the component and audio processor; the edit controller is a class of its own.
// The processed signal is the input times (2 x macro 0) delayed by the set latency; with the bypass
// parameter at 0.5 or more the input passes only delayed. What the host sends and calls is recorded
// in the control record.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include "testing/multieffect/test_suite_control.h"

using namespace Steinberg;

namespace {

// The one record shared by every instance and the test. It has static storage, so the pointer the
// test holds stays valid across resets, which overwrite the contents in place.
TsoTestSuiteControl control;
// Instances may process at once (background processing runs them on several threads); their
// observations go into the one control record under this lock.
std::mutex observations;

// A parameter's index here is its slot in every nine-element array: slot 0 is the bypass (427),
// slots 1 to 8 are the macros 0 to 7 (62 to 69).
constexpr uint32 kIds[9] = {427, 62, 63, 64, 65, 66, 67, 68, 69};

// Appends the name and a semicolon, keeping the text terminated. A name that does not fit is
// dropped whole: with 2030 characters used, one of 15 characters is still taken and one of 16 is
// not.
void record(const char* call) {
  std::size_t used = std::strlen(control.calls);
  std::size_t length = std::strlen(call);
  if (used + length + 2 >= sizeof control.calls) return;
  std::memcpy(control.calls + used, call, length);
  control.calls[used + length] = ';';
  control.calls[used + length + 1] = 0;
}

bool same(const TUID a, const TUID b) { return FUnknownPrivate::iidEqual(a, b); }

const TUID kComponentClass = INLINE_UID(0x54736f4d, 0x45436d70, 0x00000001, 0x00000001);
const TUID kControllerClass = INLINE_UID(0x54736f4d, 0x45436374, 0x00000002, 0x00000002);

// Keeps parameter values of its own that never reach a Component: the host has to pass a change on
// through process() for it to be heard. The live count rises and falls with construction and
// destruction, so a reference the host fails to release shows as a count above zero.
class Controller : public Vst::IEditController {
 public:
  Controller() { ++control.liveControllers; }
  virtual ~Controller() { --control.liveControllers; }

  tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
    if (same(iid, FUnknown_iid) || same(iid, Vst::IEditController_iid) || same(iid, IPluginBase_iid)) {
      addRef();
      *object = this;
      return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++count; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --count;
    if (left == 0) delete this;
    return left;
  }
  tresult PLUGIN_API initialize(FUnknown*) override {
    record("controller.initialize");
    return kResultOk;
  }
  tresult PLUGIN_API terminate() override {
    record("controller.terminate");
    return kResultOk;
  }
  tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
  tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
  tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }
  int32 PLUGIN_API getParameterCount() override { return 9; }
  tresult PLUGIN_API getParameterInfo(int32, Vst::ParameterInfo&) override { return kNotImplemented; }
  tresult PLUGIN_API getParamStringByValue(Vst::ParamID, Vst::ParamValue, Vst::String128) override {
    return kNotImplemented;
  }
  tresult PLUGIN_API getParamValueByString(Vst::ParamID, Vst::TChar*, Vst::ParamValue&) override {
    return kNotImplemented;
  }
  Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID, Vst::ParamValue value) override { return value; }
  Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID, Vst::ParamValue value) override { return value; }
  Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override {
    // An unknown id reads as 0.0, while setParamNormalized rejects it.
    for (int slot = 0; slot < 9; ++slot)
      if (kIds[slot] == id) return values[slot];
    return 0.0;
  }
  tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override {
    for (int slot = 0; slot < 9; ++slot)
      if (kIds[slot] == id) {
        values[slot] = value;
        return kResultOk;
      }
    return kInvalidArgument;
  }
  tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler*) override { return kResultOk; }
  IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

 private:
  // Starts at 1, the creator's reference, which is why a new object is handed out without addRef.
  std::atomic<uint32> count{1};
  // Bypassed, macros at their middle.
  double values[9] = {1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
};

// Reference counted like Controller. Control settings are read at the moment of each call, except
// the latency, which is fixed at construction so that the delay and the ring size agree for the
// object's life.
class Component : public Vst::IComponent, public Vst::IAudioProcessor {
 public:
  Component() : latency(control.latency) { ++control.liveComponents; }
  virtual ~Component() { --control.liveComponents; }

  tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
    // Both bases derive from FUnknown, so the cast settles on the IComponent side; FUnknown
    // queries then give the same pointer each time.
    if (same(iid, FUnknown_iid) || same(iid, Vst::IComponent_iid) || same(iid, IPluginBase_iid)) {
      addRef();
      *object = static_cast<Vst::IComponent*>(this);
      return kResultOk;
    }
    if (same(iid, Vst::IAudioProcessor_iid)) {
      addRef();
      *object = static_cast<Vst::IAudioProcessor*>(this);
      return kResultOk;
    }
    // Each such query makes a separate controller with its own reference count, so the caller must
    // release it apart from the component.
    if (same(iid, Vst::IEditController_iid) && control.controllerOnComponent != 0) {
      *object = static_cast<Vst::IEditController*>(new Controller());
      return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++count; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --count;
    if (left == 0) delete this;
    return left;
  }

  tresult PLUGIN_API initialize(FUnknown* context) override {
    record("component.initialize");
    void* host = nullptr;
    // A successful query adds a reference to the host, which the release after getName gives back.
    if (context != nullptr && context->queryInterface(Vst::IHostApplication_iid, &host) == kResultOk && host) {
      Vst::String128 name{};
      static_cast<Vst::IHostApplication*>(host)->getName(name);
      // Keeps the low byte of each character, so only ASCII names survive. The last byte of
      // hostName is left alone and stays zero as the terminator.
      for (int i = 0; i < 127; ++i) control.hostName[i] = char(name[i]);
      static_cast<Vst::IHostApplication*>(host)->release();
    }
    // Releases references the component does not own, so a test can see how the host's context
    // copes with a plug-in that releases too often.
    for (int i = 0; context != nullptr && i < control.extraHostReleases; ++i) context->release();
    return kResultOk;
  }
  tresult PLUGIN_API terminate() override {
    record("component.terminate");
    return kResultOk;
  }
  tresult PLUGIN_API getControllerClassId(TUID classId) override {
    std::memcpy(classId, kControllerClass, sizeof(TUID));
    return kResultOk;
  }
  tresult PLUGIN_API setIoMode(Vst::IoMode) override { return kResultOk; }
  int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection) override { return type == Vst::kAudio ? 1 : 0; }
  tresult PLUGIN_API getBusInfo(Vst::MediaType, Vst::BusDirection, int32, Vst::BusInfo&) override {
    return kNotImplemented;
  }
  tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
  tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection, int32 index, TBool) override {
    return type == Vst::kAudio && index == 0 ? kResultOk : kInvalidArgument;
  }
  tresult PLUGIN_API setActive(TBool state) override {
    record(state ? "setActive(true)" : "setActive(false)");
    // Only activation can be refused; deactivation succeeds, so teardown can still run. The call
    // is recorded either way.
    return control.refuseSetActive != 0 && state ? kResultFalse : kResultOk;
  }
  // Reads the stream to its end in chunks and keeps a digest of it. The bytes 1, 2, 3 give size 3,
  // a head of 1, 2, 3 and zeros, and tail 3; an empty stream gives size 0 and tail -1. A refused
  // call leaves the earlier observations as they were.
  tresult PLUGIN_API setState(IBStream* stream) override {
    if (control.refuseState != 0 || stream == nullptr) return kResultFalse;
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    int32 read = 0;
    while (stream->read(chunk, sizeof chunk, &read) == kResultOk && read > 0) bytes.insert(bytes.end(), chunk, chunk + read);
    control.stateStreamSize = int32(bytes.size());
    std::memset(control.stateHead, 0, sizeof control.stateHead);
    std::memcpy(control.stateHead, bytes.data(), std::min(bytes.size(), sizeof control.stateHead));
    control.stateTail = bytes.empty() ? -1 : bytes.back();
    control.stateHash = tsoTestSuiteHash(bytes.data(), bytes.size());
    return kResultOk;
  }
  tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }

  tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement*, int32, Vst::SpeakerArrangement*, int32) override {
    return kResultOk;
  }
  tresult PLUGIN_API getBusArrangement(Vst::BusDirection, int32, Vst::SpeakerArrangement& arrangement) override {
    arrangement = Vst::SpeakerArr::kStereo;
    return kResultOk;
  }
  tresult PLUGIN_API canProcessSampleSize(int32 size) override {
    return size == Vst::kSample32 ? kResultOk : kResultFalse;
  }
  uint32 PLUGIN_API getLatencySamples() override { return uint32(latency); }
  tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override {
    if (control.refuseSetupProcessing != 0) return kResultFalse;
    maxBlock = setup.maxSamplesPerBlock;
    // The ring must be longer than the latency, or the read position would wrap onto newer
    // samples. Filling it with zeros makes the first samples out silent for the length of the
    // latency.
    for (auto& ring : rings) ring.assign(std::size_t(latency + maxBlock + 1), 0.0f);
    return kResultOk;
  }
  tresult PLUGIN_API setProcessing(TBool state) override {
    record(state ? "setProcessing(true)" : "setProcessing(false)");
    // Stopping restarts the history at index 0; older entries stay in the array until overwritten,
    // so bypassCount tells how many are current.
    if (!state) control.bypassCount = 0;
    return kResultOk;
  }
  tresult PLUGIN_API process(Vst::ProcessData& data) override {
    const std::lock_guard<std::mutex> observing(observations);
    // Counted ahead of the refusal, so refused blocks show in processCalls as well.
    ++control.processCalls;
    if (control.refuseProcess != 0) return kResultFalse;
    if (Vst::IParameterChanges* changes = data.inputParameterChanges) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        Vst::IParamValueQueue* queue = changes->getParameterData(i);
        int32 offset = 0;
        Vst::ParamValue value = 0.0;
        // Takes the last point of each queue and ignores its offset: the final value holds for the
        // whole block, from its first sample.
        if (queue == nullptr || queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk) continue;
        for (int slot = 0; slot < 9; ++slot)
          if (kIds[slot] == queue->getParameterId()) current[slot] = value;
      }
    }
    // Changes and observations are stored before the buffers are checked, so a block that is then
    // rejected still updates the values and the record.
    for (int slot = 0; slot < 9; ++slot) control.lastValues[slot] = current[slot];
    if (control.bypassCount < 64) control.bypassHistory[control.bypassCount++] = current[0];
    control.lastNumSamples = data.numSamples;
    // Without a context the fields keep what the last block that had one left there.
    if (data.processContext != nullptr) {
      control.lastContextState = data.processContext->state;
      control.lastTempo = data.processContext->tempo;
      control.lastProjectTimeMusic = data.processContext->projectTimeMusic;
      control.lastProjectTimeSamples = data.processContext->projectTimeSamples;
    }
    // maxBlock is 0 until setupProcessing succeeds, so a block with samples is refused before
    // then.
    if (data.numInputs < 1 || data.numOutputs < 1 || data.numSamples > maxBlock) return kInvalidArgument;
    // Macro 0 is slot 1: its default 0.5 gives gain 1, 0.25 gives 0.5 and 1.0 gives 2. Bypass
    // forces gain 1 but still goes through the ring, so the delay stays the same when it is
    // switched.
    const float gain = current[0] >= 0.5 ? 1.0f : float(2.0 * current[1]);
    const int ringSize = int(rings[0].size());
    for (int channel = 0; channel < 2; ++channel) {
      const float* in = data.inputs[0].channelBuffers32[channel];
      float* out = data.outputs[0].channelBuffers32[channel];
      std::vector<float>& ring = rings[std::size_t(channel)];
      // Both channels start from the same position; the member moves on only after both are done.
      int position = writePosition;
      for (int i = 0; i < data.numSamples; ++i) {
        // The gain is applied on the way in, so a change is heard only after the latency. Writing
        // before reading lets a latency of 0 return the current sample.
        ring[std::size_t(position)] = in[i] * gain;
        // Adding ringSize keeps the left side of the remainder from going negative: with latency 3
        // and maxBlock 4 the ring has 8 places, and position 1 reads place (1 - 3 + 8) % 8 = 6.
        const int readPosition = (position - latency + ringSize) % ringSize;
        out[i] = ring[std::size_t(readPosition)];
        position = (position + 1) % ringSize;
      }
    }
    writePosition = (writePosition + data.numSamples) % ringSize;
    return kResultOk;
  }
  uint32 PLUGIN_API getTailSamples() override { return 0; }

 private:
  std::atomic<uint32> count{1};
  int latency;
  int maxBlock = 0;
  int writePosition = 0;
  std::vector<float> rings[2];
  double current[9] = {1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
};

// A single static object without a real reference count: addRef and release return 1 and nothing
// is deleted. Releases are only counted, so a test can check that the host gave the factory back.
class Factory : public IPluginFactory {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
    if (same(iid, FUnknown_iid) || same(iid, IPluginFactory_iid)) {
      *object = this;
      return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override {
    ++control.factoryReleases;
    return 1;
  }
  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    if (info == nullptr) return kInvalidArgument;
    *info = PFactoryInfo("Tessaro Tests", "", "", PFactoryInfo::kUnicode);
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return control.classCount; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    if (info == nullptr || index < 0 || index >= control.classCount) return kInvalidArgument;
    // Any listed index other than the controller's describes the component class, so with
    // controllerClassIndex -1 the list has no controller entry.
    if (index == control.controllerClassIndex)
      *info = PClassInfo(kControllerClass, PClassInfo::kManyInstances, "Component Controller Class", "Test Controller");
    else
      *info = PClassInfo(kComponentClass, PClassInfo::kManyInstances, "Audio Module Class", "Test Suite");
    return kResultOk;
  }
  // Goes by class id alone, so classCount and controllerClassIndex change what is listed but not
  // what can be made. A component is given out only as IComponent; the host queries it for the
  // audio processor.
  tresult PLUGIN_API createInstance(FIDString classId, FIDString interfaceId, void** object) override {
    *object = nullptr;
    if (same(classId, kComponentClass) && same(interfaceId, Vst::IComponent_iid)) {
      *object = static_cast<Vst::IComponent*>(new Component());
      return kResultOk;
    }
    if (same(classId, kControllerClass) && same(interfaceId, Vst::IEditController_iid)) {
      *object = static_cast<Vst::IEditController*>(new Controller());
      return kResultOk;
    }
    return kNoInterface;
  }
};

Factory factory;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void tsoTestSuiteReset() {
  // Objects made before the reset may still be alive and will lower these counts when destroyed.
  // Zeroing them with two components alive would end at -2.
  const int32 liveComponents = control.liveComponents;
  const int32 liveControllers = control.liveControllers;
  control = TsoTestSuiteControl{};
  control.liveComponents = liveComponents;
  control.liveControllers = liveControllers;
  control.classCount = 2;
  control.controllerClassIndex = 1;
}

__attribute__((visibility("default"))) TsoTestSuiteControl* tsoTestSuiteControl() { return &control; }

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory_kmup() { return &factory; }

// Runs when the library is loaded, so the factory lists its two classes even if the test never
// calls the reset.
__attribute__((constructor)) static void initialiseControl() { tsoTestSuiteReset(); }
}
