#include "rekordbox-addon/audio/waveforms/band_records.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "rekordbox-addon/audio/pipelined_blocks.h"
#include "rekordbox-addon/audio/waveforms/filter_chain.h"
#include "rekordbox-addon/audio/waveforms/waveform_filter_table.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct RecordBuffers {
  const double* mono;
  std::vector<const double*> bands;  // the chains' outputs, in chain order
};

// The loops below take two samples at a time in the lanes of SSE2 vectors, which every x86-64
// processor has. The largest and smallest of a run of values do not depend on the order they are
// taken in here: filter outputs and mono samples of 16-bit audio are finite, and a value that is not
// a number would be passed over by the vector maximum as by std::max.
double laneMax(__m128d v) noexcept { return std::max(_mm_cvtsd_f64(v), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v))); }
double laneMin(__m128d v) noexcept { return std::min(_mm_cvtsd_f64(v), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v))); }

__m128d magnitudes(__m128d v) noexcept {
  return _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)));
}

double largestMagnitude(const double* values, std::int64_t begin, std::int64_t end) noexcept {
  __m128d lanes = _mm_setzero_pd();
  std::int64_t i = begin;
  for (; i + 2 <= end; i += 2) lanes = _mm_max_pd(magnitudes(_mm_loadu_pd(values + i)), lanes);
  double largest = laneMax(lanes);
  for (; i < end; ++i) largest = std::max(largest, std::fabs(values[i]));
  return largest;
}

void putExtremes(const RecordBuffers& buffers, const RecordRange& range, std::int16_t* out) noexcept {
  const double* mono = buffers.mono;
  __m128d largestLanes = _mm_set1_pd(-kInfinity);
  __m128d smallestLanes = _mm_set1_pd(kInfinity);
  std::int64_t i = range.begin;
  for (; i + 2 <= range.end; i += 2) {
    const __m128d v = _mm_loadu_pd(mono + i);
    largestLanes = _mm_max_pd(v, largestLanes);
    smallestLanes = _mm_min_pd(v, smallestLanes);
  }
  double largest = laneMax(largestLanes);
  double smallest = laneMin(smallestLanes);
  for (; i < range.end; ++i) {
    largest = std::max(largest, mono[i]);
    smallest = std::min(smallest, mono[i]);
  }
  out[0] = clamp16(largest);
  out[1] = clamp16(smallest);
}

// How many samples of the range each of b, c and d is largest at (ties: b, then d).
std::array<std::int64_t, 3> largestCounts(const double* b, const double* c, const double* d,
                                          const RecordRange& range) noexcept {
  std::array<std::int64_t, 3> counts{};
  std::int64_t i = range.begin;
  for (; i + 2 <= range.end; i += 2) {
    const __m128d vb = _mm_loadu_pd(b + i);
    const __m128d vd = _mm_loadu_pd(d + i);
    const __m128d largest = _mm_max_pd(_mm_max_pd(vb, _mm_loadu_pd(c + i)), vd);
    const int atB = _mm_movemask_pd(_mm_cmpeq_pd(largest, vb));
    const int atD = _mm_movemask_pd(_mm_cmpeq_pd(largest, vd)) & ~atB;
    const int bCount = (atB & 1) + (atB >> 1);
    const int dCount = (atD & 1) + (atD >> 1);
    counts[0] += bCount;
    counts[2] += dCount;
    counts[1] += 2 - bCount - dCount;
  }
  for (; i < range.end; ++i) {
    const double largest = std::max({b[i], c[i], d[i]});
    ++counts[largest == b[i] ? 0 : (largest == d[i] ? 2 : 1)];
  }
  return counts;
}

// Filters the track block by block through the record kind's chains and hands each record's range
// to `record`, which writes its fields.
template <typename Record>
BandRecords buildRecords(const MonoSource& source, std::initializer_list<std::initializer_list<int>> chainFilters,
                         int fields, Record record) {
  const auto& table = waveformFilterTable(source.filterRate);
  std::vector<FilterChain> chains;
  for (const auto& filters : chainFilters) {
    std::vector<BiquadSection> sections;
    for (const int index : filters) sections.push_back(table[static_cast<std::size_t>(index)]);
    chains.emplace_back(FilterEvaluation::plain, std::move(sections));
  }
  BandRecords records;
  records.fields = fields;
  records.count = source.msCount;
  records.values.assign(static_cast<std::size_t>(source.msCount * fields), 0);

  // Two sets of block buffers: the next block is filtered on a helper thread while this one's
  // records are written.
  struct Block {
    std::vector<double> mono;
    std::vector<std::vector<double>> outputs;
    RecordBuffers buffers;
    std::vector<double*> outputPointers;
  };
  Block blocks[2];
  for (Block& block : blocks) {
    block.mono.resize(static_cast<std::size_t>(source.blockSamples));
    block.outputs.assign(chains.size(), std::vector<double>(block.mono.size()));
    block.buffers.mono = block.mono.data();
    for (auto& output : block.outputs) {
      block.buffers.bands.push_back(output.data());
      block.outputPointers.push_back(output.data());
    }
  }
  std::vector<FilterChain*> chainPointers;
  for (FilterChain& chain : chains) chainPointers.push_back(&chain);

  const std::int64_t blockCount = (source.msUsable + kRecordsPerBlock - 1) / kRecordsPerBlock;
  const auto filter = [&](int slot, std::int64_t block) {
    const std::int64_t length = blockLength(source, block);
    readMono(source, blockStart(source, block), length, blocks[slot].mono.data());
    runChainsFrom(chainPointers, blocks[slot].mono.data(), blocks[slot].outputPointers, length);
  };
  const auto write = [&](int slot, std::int64_t block) {
    const std::int64_t last = std::min(source.msUsable, (block + 1) * kRecordsPerBlock);
    for (std::int64_t k = block * kRecordsPerBlock; k < last; ++k) {
      record(blocks[slot].buffers, recordRange(source, k), &records.values[static_cast<std::size_t>(k * fields)]);
    }
  };
  runPipelined(blockCount, filter, write);
  return records;
}

}  // namespace

std::int16_t clamp16(double x) noexcept {
  const double v = std::trunc(x * 32768);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

BandRecords colourPreviewRecords(const MonoSource& source) {
  return buildRecords(source, {{0}, {1, 1}, {2, 2, 3, 3}, {4, 4}}, 6,
                      [](const RecordBuffers& buffers, const RecordRange& range, std::int16_t* out) {
                        putExtremes(buffers, range, out);
                        const double a = largestMagnitude(buffers.bands[0], range.begin, range.end);
                        out[2] = a >= 1.0 ? 32767 : clamp16(a);
                        // Each sample belongs to the band whose output is largest (ties: B, then D).
                        const std::array<std::int64_t, 3> counts =
                            largestCounts(buffers.bands[1], buffers.bands[2], buffers.bands[3], range);
                        for (int band = 0; band < 3; ++band) {
                          const double peak = largestMagnitude(buffers.bands[1 + band], range.begin, range.end);
                          out[3 + band] = peak >= 1.0 ? 32767
                                                      : static_cast<std::int16_t>(std::trunc(
                                                            static_cast<double>(counts[static_cast<std::size_t>(band)]) * (peak * 32768) /
                                                            static_cast<double>(range.nominalWidth)));
                        }
                      });
}

BandRecords colourDetailRecords(const MonoSource& source) {
  return buildRecords(source, {{5}, {6, 7}, {8}}, 5,
                      [](const RecordBuffers& buffers, const RecordRange& range, std::int16_t* out) {
                        putExtremes(buffers, range, out);
                        for (int band = 0; band < 3; ++band) {
                          out[2 + band] = clamp16(largestMagnitude(buffers.bands[band], range.begin, range.end));
                        }
                      });
}

BandRecords threeBandRecords(const MonoSource& source) {
  return buildRecords(source, {{9}, {10, 11}, {12, 13}}, 3,
                      [](const RecordBuffers& buffers, const RecordRange& range, std::int16_t* out) {
                        for (int band = 0; band < 3; ++band) {
                          out[band] = clamp16(largestMagnitude(buffers.bands[band], range.begin, range.end));
                        }
                      });
}

}  // namespace tessaro::exporter::rekordbox
