/*
 * Pins down the table that maps effect names to their kinds. Each kind carries a setup function, a
 * field table, a mode and an instance class, and the tests look names up as a caller would or walk
 * the whole table. A new, renamed or removed kind has to be matched here, since the totals are
 * exact.
 */
#include "engine/automation/kinds/kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace detail = tessaro::audio_engine::automation::detail;

namespace {

TEST(Kinds, TheTableHoldsEightySevenNames) {
  const detail::KindTable& kinds = detail::kinds();
  EXPECT_EQ(kinds.size(), 87u);
  // The same address on a second call shows that one table is shared and not built anew for each
  // caller.
  EXPECT_EQ(&kinds, &detail::kinds());
  for (const auto& [name, kind] : kinds) EXPECT_TRUE(static_cast<bool>(kind.setup)) << name;
}

TEST(Kinds, FieldsModesAndClasses) {
  struct Case {
    std::string name;
    const detail::FieldTable* fields;
    // Mode 1 marks kinds for the outgoing side only and mode 2 those for the incoming side only,
    // as the last test groups them; 0 is neither.
    std::int32_t mode;
    detail::InstanceClass instanceClass;
  };
  using IC = detail::InstanceClass;
  const std::vector<Case> cases{
      {"AE_CrossFade", &detail::kVolumeFadeFields, 0, IC::plain},
      {"AE_Swap", &detail::kVolumeSwapFields, 0, IC::plain},
      {"AE_ManualVolume", &detail::kNoFields, 0, IC::manual},
      {"AE_Bass_Swap", &detail::kEqLowMidSwapFields, 0, IC::plain},
      {"AE_Mid_FadeOut", &detail::kEqLowMidFadeFields, 0, IC::plain},
      {"AE_High_FadeIn", &detail::kEqHighFadeFields, 0, IC::plain},
      {"AE_High_Manual", &detail::kNoFields, 0, IC::manual},
      {"AE_Bass_SwapFade", &detail::kBassSwapFadeFields, 0, IC::plain},
      {"AE_SideChainManual", &detail::kNoFields, 0, IC::manual},
      {"AE_LowPass_Filter", &detail::kFilterFields, 0, IC::plain},
      {"AE_EchoTransitionWithVSTSupport", &detail::kEchoFields, 1, IC::echoVst},
      {"AE_ReverbTransition", &detail::kReverbFields, 1, IC::plain},
      {"AE_VinylBreak", &detail::kSpinFields, 1, IC::plain},
      {"AE_CueStart", &detail::kCueStartFields, 2, IC::plain},
      {"AE_BeatRepeatIn", &detail::kNoFields, 2, IC::plain},
      {"AE_ScratchBabyF", &detail::kNoFields, 1, IC::plain},
      {"AE_StemsVocals_Swap_Manual", &detail::kStemsFields, 0, IC::stemsManual},
      {"AE_StemsBass_Full", &detail::kStemsFields, 0, IC::plain},
      {"AE_KeySwap", &detail::kKeySwapFields, 0, IC::plain},
      {"AE_Noise_Manual", &detail::kNoFields, 0, IC::manual},
      {"AE_SwooshNoiseTransition", &detail::kNoiseFields, 0, IC::plain},
      {"AE_ScratchIn", &detail::kScratchInFields, 2, IC::plain},
      {"AE_FXEchoOut", &detail::kEchoOutFields, 1, IC::plain},
  };
  for (const Case& c : cases) {
    const auto found = detail::kinds().find(c.name);
    // ASSERT leaves the test here on a missing name, because the lines below dereference the
    // iterator.
    ASSERT_NE(found, detail::kinds().end()) << c.name;
    // Comparing addresses checks that the kind refers to this very table; another table with equal
    // rows would not pass.
    EXPECT_EQ(found->second.fields.data(), c.fields->data()) << c.name;
    EXPECT_EQ(found->second.fields.size(), c.fields->size()) << c.name;
    EXPECT_EQ(found->second.mode, c.mode) << c.name;
    EXPECT_EQ(found->second.instanceClass, c.instanceClass) << c.name;
  }
}

TEST(Kinds, NamesAreCaseSensitiveAndWhole) {
  // Each name is a near miss: wrong case, a trailing blank, a lower-case stem, or just the
  // beginning of real names.
  for (const char* name : {"ae_fadeout", "AE_FadeOut ", "AE_Stemsvocals_Swap", "AE_Stems", "AE_Bass"}) {
    EXPECT_EQ(detail::kinds().count(name), 0u) << name;
  }
  // Four stems with eight suffixes make 32 of the 87 names, so a combination left out for one stem
  // is caught.
  for (const char* stem : {"Vocals", "Drums", "Melody", "Bass"}) {
    for (const char* suffix : {"_None_Manual", "_Swap_Manual", "_Crossfade_Manual", "_Full_Manual", "_Manual", "_Swap",
                               "_Crossfade", "_Full"}) {
      EXPECT_EQ(detail::kinds().count(std::string("AE_Stems") + stem + suffix), 1u) << stem << suffix;
    }
  }
}

TEST(Kinds, SidesOfTheSidedKinds) {
  std::vector<std::string> outgoingOnly;
  std::vector<std::string> incomingOnly;
  for (const auto& [name, kind] : detail::kinds()) {
    if (kind.mode == 1) outgoingOnly.push_back(name);
    if (kind.mode == 2) incomingOnly.push_back(name);
  }
  // With 19 outgoing and 3 incoming kinds, the other 65 of the 87 have neither mode.
  EXPECT_EQ(outgoingOnly.size(), 19u);
  // The vectors are compared in order, so this also relies on the table iterating by name.
  EXPECT_EQ(incomingOnly, (std::vector<std::string>{"AE_BeatRepeatIn", "AE_CueStart", "AE_ScratchIn"}));
}

}  // namespace
