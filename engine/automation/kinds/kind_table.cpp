/*
 * Builds the process-wide map from effect name to Kind. The first call of kinds() runs
 * buildKinds(), which passes one local table through the family functions; each of them adds its
 * rows through enter(). A row joins the parameter table, the side of the transition, the setup
 * that fills an instance's handler lists and the instance class. Names must match byte for byte,
 * so a new effect needs its exact spelling here.
 */
#include <array>
#include <cctype>
#include <string_view>

#include "engine/automation/handlers/effect_handlers.h"
#include "engine/automation/kinds/kind.h"
#include "engine/automation/handlers/level_handlers.h"

namespace tessaro::audio_engine::automation::detail {

namespace {

// A name entered twice keeps the later row, since insert_or_assign replaces the earlier Kind. The
// braces fill Kind by position, so this line must follow the order of Kind's members.
void enter(KindTable& table, std::string name, FieldTable fields, std::int32_t mode, Setup setup,
           InstanceClass instanceClass = InstanceClass::plain) {
  table.insert_or_assign(std::move(name), Kind{fields, mode, std::move(setup), instanceClass});
}

// The families enter distinct names, so their order does not change the result now; it would as
// soon as two of them shared a name.
KindTable buildKinds() {
  KindTable table;
  volumeFamily(table);
  // Bass and mid share their parameter tables, and only the bass family passes lowBand as true,
  // which reaches just its swap setup.
  eqFamily(table, "AE_Bass", "eq-low", kEqLowMidFadeFields, kEqLowMidSwapFields, true);
  eqFamily(table, "AE_Mid", "eq-mid", kEqLowMidFadeFields, kEqLowMidSwapFields, false);
  eqFamily(table, "AE_High", "eq-high", kEqHighFadeFields, kEqHighSwapFields, false);
  bassSwapFadeKind(table);
  otherFamilies(table);
  return table;
}

}  // namespace

// The static local is initialized once, even with concurrent first calls, and is const, so later
// readers need no lock and references into the map stay valid.
const KindTable& kinds() {
  static const KindTable table = buildKinds();
  return table;
}

void volumeFamily(KindTable& table) {
  enter(table, "AE_CrossFade", kVolumeFadeFields, Kind::everyEntry, setupVolumeCrossFade);
  enter(table, "AE_FadeOut", kVolumeFadeFields, Kind::everyEntry, setupVolumeFadeOut);
  enter(table, "AE_FadeIn", kVolumeFadeFields, Kind::everyEntry, setupVolumeFadeIn);
  enter(table, "AE_Swap", kVolumeSwapFields, Kind::everyEntry, setupVolumeSwap);
  // Manual kinds read no parameters: the setup marks the control, and ManualInstance then plays
  // the effect's own curve for it.
  enter(table, "AE_ManualVolume", kNoFields, Kind::everyEntry, markControl("volume"), InstanceClass::manual);
}

// The prefix forms the names and the control is bound into the setups: "AE_Mid" with "eq-mid"
// gives AE_Mid_CrossFade, AE_Mid_FadeOut, AE_Mid_FadeIn, AE_Mid_Swap and AE_Mid_Manual.
void eqFamily(KindTable& table, const std::string& prefix, const std::string& control, FieldTable fadeFields,
              FieldTable swapFields, bool lowBand) {
  enter(table, prefix + "_CrossFade", fadeFields, Kind::everyEntry, eqCrossFade(control));
  enter(table, prefix + "_FadeOut", fadeFields, Kind::everyEntry, eqFadeOut(control));
  enter(table, prefix + "_FadeIn", fadeFields, Kind::everyEntry, eqFadeIn(control));
  enter(table, prefix + "_Swap", swapFields, Kind::everyEntry, eqSwap(control, lowBand));
  enter(table, prefix + "_Manual", kNoFields, Kind::everyEntry, markControl(control), InstanceClass::manual);
}

void bassSwapFadeKind(KindTable& table) {
  enter(table, "AE_Bass_SwapFade", kBassSwapFadeFields, Kind::everyEntry, setupBassSwapFade);
}

void otherFamilies(KindTable& table) {
  const std::string sidechain = "eq_sidechain_compress";
  enter(table, "AE_SideChainCrossFade", kSidechainFadeFields, Kind::everyEntry, sideChainCrossFade(sidechain));
  enter(table, "AE_SideChainSwap", kSidechainSwapFields, Kind::everyEntry, sideChainSwap(sidechain));
  enter(table, "AE_SideChainManual", kNoFields, Kind::everyEntry, markControl(sidechain), InstanceClass::manual);
  enter(table, "AE_LowPass_Filter", kFilterFields, Kind::everyEntry, passFilter(true));
  enter(table, "AE_HighPass_Filter", kFilterFields, Kind::everyEntry, passFilter(false));
  enter(table, "AE_Manual_Filter", kNoFields, Kind::everyEntry, markControl("filter-level"), InstanceClass::manual);
  // Needs its own instance class because the delay time must hold before the effect starts, when a
  // plain instance would leave the control alone.
  enter(table, "AE_EchoTransitionWithVSTSupport", kEchoFields, Kind::ownSideOnly, setupEchoTransition,
        InstanceClass::echoVst);
  enter(table, "AE_ReverbTransition", kReverbFields, Kind::ownSideOnly, setupReverbTransition);
  enter(table, "AE_SpinBack", kSpinFields, Kind::ownSideOnly, playSpeed(-10));
  enter(table, "AE_VinylBreak", kSpinFields, Kind::ownSideOnly, playSpeed(0));
  enter(table, "AE_CueStart", kCueStartFields, Kind::otherSideOnly, setupCueStart);
  enter(table, "AE_BeatRepeatIn", kNoFields, Kind::otherSideOnly, setupEmpty);
  enter(table, "AE_BeatRepeatOut", kNoFields, Kind::ownSideOnly, setupEmpty);
  enter(table, "AE_ReverseStartAudio", kNoFields, Kind::ownSideOnly, setupEmpty);
  for (const std::string_view scratch :
       {"AE_ScratchSimple", "AE_ScratchOut", "AE_ScratchProgressive", "AE_ScratchComplexMixed",
        "AE_ScratchTransformer", "AE_ScratchReverse", "AE_ScratchDowner", "AE_ScratchUpper", "AE_ScratchBabyD",
        "AE_ScratchBabyE", "AE_ScratchBabyF", "AE_ScratchCustom"}) {
    // The explicit std::string is needed, as a string_view does not convert to one implicitly.
    enter(table, std::string(scratch), kNoFields, Kind::ownSideOnly, setupEmpty);
  }
  // Enters 32 kinds, four stems with five manual and three automatic suffixes each. "Vocals" with
  // "_Swap" gives AE_StemsVocals_Swap on the control virtual-stems-vocals.
  for (const std::string_view stem : {"Vocals", "Drums", "Melody", "Bass"}) {
    std::string lower(stem);
    // tolower is undefined for negative values other than EOF, so a possibly signed char goes
    // through unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string prefix = "AE_Stems" + std::string(stem);
    for (const std::string_view suffix : {"_None_Manual", "_Swap_Manual", "_Crossfade_Manual", "_Full_Manual", "_Manual"}) {
      enter(table, prefix + std::string(suffix), kStemsFields, Kind::everyEntry, stemsManual(lower),
            InstanceClass::stemsManual);
    }
    for (const std::string_view suffix : {"_Swap", "_Crossfade", "_Full"}) {
      enter(table, prefix + std::string(suffix), kStemsFields, Kind::everyEntry, virtualStems("virtual-stems-" + lower));
    }
  }
  enter(table, "AE_ManualKeyTransition", kNoFields, Kind::everyEntry, markControl("virtual-pitch"),
        InstanceClass::manual);
  enter(table, "AE_KeySwap", kKeySwapFields, Kind::everyEntry, setupKeySwap);
  enter(table, "AE_Noise_Manual", kNoFields, Kind::everyEntry, setupNoiseManual, InstanceClass::manual);
  enter(table, "AE_RiserNoiseTransition", kNoiseFields, Kind::everyEntry, setupRiser);
  enter(table, "AE_DownSweepNoiseTransition", kNoiseFields, Kind::everyEntry, setupDownSweep);
  enter(table, "AE_SwooshNoiseTransition", kNoiseFields, Kind::everyEntry, setupSwoosh);
  // Kept out of the scratch loop above because it reads parameters and acts on the incoming side.
  enter(table, "AE_ScratchIn", kScratchInFields, Kind::otherSideOnly, setupScratchIn);
  enter(table, "AE_FXEchoOut", kEchoOutFields, Kind::ownSideOnly, setupEchoOut);
}

}  // namespace tessaro::audio_engine::automation::detail
