/*
 * Holds the default parameter rows of the automation kinds and exposes each set as a constant
 * FieldTable. The arrays in the unnamed namespace carry the rows, and the tables after them are
 * the names that kind_table.cpp attaches to kinds. A row gives a parameter name, its default and,
 * on some rows, kWhole. Params keeps views of row names instead of copies, which relies on the
 * names here being string literals that live as long as the program.
 */
#include "engine/automation/kinds/field.h"

#include <array>

namespace tessaro::audio_engine::automation::detail {

namespace {

// Written as the third member of a row; rows that leave it out take Field's own default for it.
constexpr bool kWhole = true;

// Row order counts, because a Params set keeps its values in table order. The array size is
// spelled out, so an added row needs a raised count or the initializer no longer compiles.
constexpr std::array<Field, 3> kVolumeFade{{{"level", -20}, {"primaryLevel", -20}, {"range", 1}}};
constexpr std::array<Field, 4> kVolumeSwap{
    {{"level", -50}, {"primaryLevel", -50}, {"beats", 0, kWhole}, {"effectCenter", 0.5}}};
constexpr std::array<Field, 3> kEqLowMidFade{{{"level", 0.04}, {"primaryLevel", 0.04}, {"range", 1}}};
constexpr std::array<Field, 4> kEqLowMidSwap{
    {{"level", 0.04}, {"primaryLevel", 0.04}, {"beats", 0, kWhole}, {"effectCenter", 0.5}}};
// In the two high-band tables the level defaults differ, 0.5 against 0.04; the other tables with
// both rows give them equal values.
constexpr std::array<Field, 3> kEqHighFade{{{"level", 0.5}, {"primaryLevel", 0.04}, {"range", 1}}};
constexpr std::array<Field, 4> kEqHighSwap{
    {{"level", 0.5}, {"primaryLevel", 0.04}, {"beats", 0, kWhole}, {"effectCenter", 0.5}}};
constexpr std::array<Field, 5> kBassSwapFade{{{"level", 0.04},
                                              {"primaryLevel", 0.04},
                                              {"type", 0, kWhole},
                                              {"beats", 4, kWhole},
                                              {"effectCenter", 0.5}}};
constexpr std::array<Field, 3> kSidechainFade{{{"level", -30}, {"primaryLevel", -30}, {"range", 1}}};
constexpr std::array<Field, 4> kSidechainSwap{
    {{"level", -30}, {"primaryLevel", -30}, {"beats", 0, kWhole}, {"effectCenter", 0.5}}};
constexpr std::array<Field, 3> kFilter{{{"level", 1}, {"primaryLevel", 1}, {"range", 1}}};
constexpr std::array<Field, 4> kEcho{
    {{"level", -2}, {"primaryLevel", -2}, {"time", 4, kWhole}, {"effectCenter", 0.5}}};
constexpr std::array<Field, 5> kReverb{
    {{"level", -0.5}, {"primaryLevel", -0.5}, {"time", 3, kWhole}, {"effectCenter", 0.5}, {"size", 0.5}}};
// Shared by AE_SpinBack and AE_VinylBreak, so a changed default reaches both kinds.
constexpr std::array<Field, 2> kSpin{{{"beats", 4, kWhole}, {"effectCenter", 0.5}}};
constexpr std::array<Field, 2> kCueStart{{{"beats", 2, kWhole}, {"effectCenter", 0.5}}};
// Shared by the manual and the automatic kinds of all four stems.
constexpr std::array<Field, 10> kStems{{{"level", 1},
                                        {"primaryLevel", 1},
                                        {"locked", 0},
                                        {"crossFade", 1},
                                        {"primaryEnabled", 1},
                                        {"secondaryEnabled", 1},
                                        {"effectCenter", 0.5},
                                        {"primaryEffectCenter", 0.5},
                                        {"customSwapPoint", -1},
                                        {"primaryCustomSwapPoint", -1}}};
constexpr std::array<Field, 2> kKeySwap{{{"effectCenter", 0.5}, {"repeat", 0, kWhole}}};
constexpr std::array<Field, 3> kNoise{{{"level", 0.7}, {"primaryLevel", 0.7}, {"type", 0, kWhole}}};
// The beats row carries no kWhole here, unlike the beats rows of the other tables.
constexpr std::array<Field, 2> kScratchIn{{{"effectCenter", 0.5}, {"beats", 2}}};
constexpr std::array<Field, 3> kEchoOut{{{"time", 3}, {"effectCenter", 0.5}, {"beats", 4, kWhole}}};

}  // namespace

// constinit makes the compiler reject a table that would need run-time initialization, so these
// can already be read while other static objects are being initialized.
constinit const FieldTable kNoFields{};
constinit const FieldTable kVolumeFadeFields{kVolumeFade};
constinit const FieldTable kVolumeSwapFields{kVolumeSwap};
constinit const FieldTable kEqLowMidFadeFields{kEqLowMidFade};
constinit const FieldTable kEqLowMidSwapFields{kEqLowMidSwap};
constinit const FieldTable kEqHighFadeFields{kEqHighFade};
constinit const FieldTable kEqHighSwapFields{kEqHighSwap};
constinit const FieldTable kBassSwapFadeFields{kBassSwapFade};
constinit const FieldTable kSidechainFadeFields{kSidechainFade};
constinit const FieldTable kSidechainSwapFields{kSidechainSwap};
constinit const FieldTable kFilterFields{kFilter};
constinit const FieldTable kEchoFields{kEcho};
constinit const FieldTable kReverbFields{kReverb};
constinit const FieldTable kSpinFields{kSpin};
constinit const FieldTable kCueStartFields{kCueStart};
constinit const FieldTable kStemsFields{kStems};
constinit const FieldTable kKeySwapFields{kKeySwap};
constinit const FieldTable kNoiseFields{kNoise};
constinit const FieldTable kScratchInFields{kScratchIn};
constinit const FieldTable kEchoOutFields{kEchoOut};

}  // namespace tessaro::audio_engine::automation::detail
