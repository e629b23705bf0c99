// A VST3 module made by hand, whose factory reports one audio effect class with one text that JUCE
// cannot take as it is: TSO_FACTORY_CASE picks which (0: none). Its class makes no instances: only the
// factory's texts are read. It counts its entries as the SDK's modules do (nested entries initialise
// nothing) and tells how often it was initialised and how deep it is entered.
#include <atomic>
#include <cstring>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

using namespace Steinberg;

namespace {

enum FactoryCase { kOverlongVendor = 1, kLatin1Name, kUnendedName, kOverlongVersion, kUnendedCategory };

constexpr TUID kClassId = INLINE_UID(0x54736f54, 0x65787446, 0x6163746f, 0x72790001);

template <std::size_t N>
void copyText(char8 (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

template <std::size_t N>
void fillWithoutEnd(char8 (&field)[N]) {
  std::memset(field, 'x', N);
}

bool sameIid(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

class TextFactory : public IPluginFactory2 {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
    if (sameIid(iid, FUnknown_iid) || sameIid(iid, IPluginFactory_iid) || sameIid(iid, IPluginFactory2_iid)) {
      addRef();
      *object = this;
      return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
  }
  // One factory for the life of the module.
  uint32 PLUGIN_API addRef() override { return ++references; }
  uint32 PLUGIN_API release() override { return --references; }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    *info = PFactoryInfo();
    copyText(info->vendor, TSO_FACTORY_CASE == kOverlongVendor ? "Tessaro \xC1\xB4" "ests" : "Tessaro Tests");
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return 1; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    if (index != 0) return kInvalidArgument;
    *info = PClassInfo();
    std::memcpy(info->cid, kClassId, sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    fillClass(info->category, info->name);
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(FIDString, FIDString, void** object) override {
    *object = nullptr;
    return kNotImplemented;
  }
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
    if (index != 0) return kInvalidArgument;
    *info = PClassInfo2();
    std::memcpy(info->cid, kClassId, sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    fillClass(info->category, info->name);
    copyText(info->subCategories, "Fx");
    copyText(info->vendor, "Tessaro Tests");
    copyText(info->version, TSO_FACTORY_CASE == kOverlongVersion ? "1\xC0\xAE" "0" : "1.0");
    copyText(info->sdkVersion, "VST 3.7");
    return kResultOk;
  }

 private:
  template <std::size_t C, std::size_t N>
  static void fillClass(char8 (&category)[C], char8 (&name)[N]) {
    if (TSO_FACTORY_CASE == kUnendedCategory)
      fillWithoutEnd(category);
    else
      copyText(category, kVstAudioEffectClass);
    if (TSO_FACTORY_CASE == kUnendedName)
      fillWithoutEnd(name);
    else
      copyText(name, TSO_FACTORY_CASE == kLatin1Name ? "Caf\xE9 Gain" : "Text Factory");
  }

  std::atomic<uint32> references{0};
};

TextFactory factory;
std::atomic<int> entryDepth{0};
std::atomic<int> initialisations{0};

}  // namespace

extern "C" {
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) {
  if (entryDepth++ == 0) ++initialisations;
  return true;
}
SMTG_EXPORT_SYMBOL bool ModuleExit() {
  --entryDepth;
  return true;
}
SMTG_EXPORT_SYMBOL int TsoTextFactoryInitialisations() { return initialisations; }
SMTG_EXPORT_SYMBOL int TsoTextFactoryEntryDepth() { return entryDepth; }
SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
  factory.addRef();
  return &factory;
}
}
