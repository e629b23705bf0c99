/*
 * Holds the biquad coefficients of the waveform filters for two sample rates and hands out the
 * complete set for one of them. The rows store only what cannot be derived; tableOf expands them
 * into full sections at compile time, so a lookup merely picks a finished table. Both sets list
 * the filters in the same order, so an index means the same filter at either rate.
 */
#include "rekordbox-addon/audio/waveforms/waveform_filter_table.h"

#include <stdexcept>
#include <string>

namespace tessaro::exporter::rekordbox {
namespace {

// In a low-pass row 4 * b0 equals 1 + a1 + a2, which is unity gain at 0 Hz; in a high-pass row it
// equals 1 - a1 + a2, unity gain at half the rate. A changed row can be checked that way.
struct FilterConstants {
  bool lowPass;
  double b0;
  double a1;
  double a2;
};

// Low-pass sections have b1 = 2 b0, high-pass ones b1 = -2 b0; b2 = b0 in both.
constexpr FilterConstants kAt44100[kWaveformFilters] = {
    {true, 0.0007803262822605191, -1.9194445715217698, 0.9225658766508121},     // low-pass 400 Hz
    {true, 0.00019897140604503043, -1.9597070338155824, 0.9605029194397625},    // low-pass 200 Hz
    {false, 0.9800524883138362, -1.9597070338155824, 0.9605029194397625},       // high-pass 200 Hz
    {true, 0.01681915010705712, -1.601092394183619, 0.6683689946118475},        // low-pass 2000 Hz
    {false, 0.8173653471988668, -1.601092394183619, 0.6683689946118475},        // high-pass 2000 Hz
    {true, 5.024142299431077e-05, -1.9798515425143588, 0.9800525082063362},     // low-pass 100 Hz
    {false, 0.9702283766983295, -1.9395702073516703, 0.9413432994416483},       // high-pass 300 Hz
    {true, 0.034786037441738284, -1.407505343915143, 0.5466494936820963},       // low-pass 3000 Hz
    {false, 0.8596957867687356, -1.6996084583756506, 0.7391746886992918},       // high-pass 1500 Hz
    {true, 0.0004432730224944949, -1.9395702073516703, 0.9413432994416483},     // low-pass 300 Hz
    {false, 0.9751280721862013, -1.9496374358791777, 0.9508748528656272},       // high-pass 250 Hz
    {true, 0.006507137401046269, -1.7591969461508576, 0.7852254957550426},      // low-pass 1200 Hz
    {false, 0.7385387093993099, -1.407505343915143, 0.5466494936820963},        // high-pass 3000 Hz
    {true, 0.21320719693771079, -0.33915118494314417, 0.1919799726939872},      // low-pass 9000 Hz
};

// Same filters and order as kAt44100. A row left out here would still compile, as the remaining
// entries become zeros, and shift or silence filters.
constexpr FilterConstants kAt48000[kWaveformFilters] = {
    {true, 0.0006607790982303968, -1.925983969731886, 0.9286270861248075},
    {true, 0.00016822370859147944, -1.9629800893893394, 0.9636529842237054},
    {false, 0.9816582684032612, -1.9629800893893394, 0.9636529842237054},
    {true, 0.01440144034651121, -1.6329931618554523, 0.690598923241497},
    {false, 0.8308980212742373, -1.6329931618554523, 0.690598923241497},
    {true, 4.2443368140232844e-05, -1.981488509144573, 0.9816582826171341},
    {false, 0.9726138984998437, -1.9444776577670935, 0.9459779362322813},
    {true, 0.029954582208092478, -1.4542435862515848, 0.5740619150839548},
    {false, 0.8703307793103346, -1.7237761727625094, 0.7575469444788291},
    {true, 0.00037506961629698264, -1.9444776577670935, 0.9459779362322813},
    {false, 0.977125627265454, -1.9537279491407762, 0.9547745599210397},
    {true, 0.0055427172102806635, -1.778631777824585, 0.8008026466657076},
    {false, 0.7570763753338849, -1.4542435862515848, 0.5740619150839548},
    {true, 0.18669433311637842, -0.46293802529104094, 0.20971535775655475},
};

constexpr std::array<BiquadSection, kWaveformFilters> tableOf(const FilterConstants (&constants)[kWaveformFilters]) {
  std::array<BiquadSection, kWaveformFilters> table{};
  for (int i = 0; i < kWaveformFilters; ++i) {
    const FilterConstants& c = constants[i];
    // The first row at 44100 gets b1 = 0.00156, the third, a high-pass, b1 = -1.96.
    table[i] = BiquadSection{c.b0, c.lowPass ? 2 * c.b0 : -2 * c.b0, c.b0, c.a1, c.a2};
  }
  return table;
}

// Static storage keeps the returned references valid for the whole run, and threads can read the
// constant tables together.
constexpr std::array<BiquadSection, kWaveformFilters> kTable44100 = tableOf(kAt44100);
constexpr std::array<BiquadSection, kWaveformFilters> kTable48000 = tableOf(kAt48000);

}  // namespace

const std::array<BiquadSection, kWaveformFilters>& waveformFilterTable(std::int32_t rate) {
  // Only exact rates match, because cut-offs move with the rate: the 48000 Hz constants applied at
  // 96000 Hz would turn the 400 Hz low-pass into an 800 Hz one.
  if (rate == 44100) return kTable44100;
  if (rate == 48000) return kTable48000;
  throw std::invalid_argument("no waveform filters at " + std::to_string(rate) + " Hz");
}

}  // namespace tessaro::exporter::rekordbox
