/*
 * Checks FFTPlan's real-to-complex forward transform and its inverse against a DFT summed directly
 * in double precision. checkPlan does the shared work: it takes a plan and a frame of the plan's
 * length, transforms the frame there and back, and watches for changed inputs and writes past the
 * output. Around it the tests vary length, buffer alignment and threads, and provoke failures both
 * while a plan is made and while it runs. Frames come from seeded generators, so a failing case
 * can be run again on the same values.
 */
#include "stems/dsp/fft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stems/dsp/aligned_allocator.h"

namespace tessaro::dsp {
namespace {

std::vector<float> randomFrame(int n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> frame(static_cast<std::size_t>(n));
  for (float& x : frame) x = value(generator);
  return frame;
}

// The first n / 2 + 1 bins, in double precision.
std::vector<std::complex<double>> referenceDft(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> twiddle(n);
  for (std::size_t m = 0; m < n; ++m) {
    // The factor for sample j and bin k depends on j * k only modulo n, so n entries serve every
    // pair: for n = 8, j = 3 and k = 5 give 15, and entry 7 is used. The lookup also keeps the
    // angle within one turn, where a large j * k would cost precision.
    twiddle[m] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n));
  }
  std::vector<std::complex<double>> bins(n / 2 + 1);
  for (std::size_t k = 0; k < bins.size(); ++k) {
    std::complex<double> sum;
    for (std::size_t j = 0; j < n; ++j) sum += static_cast<double>(x[j]) * twiddle[(j * k) % n];
    bins[k] = sum;
  }
  return bins;
}

// Checks forward against the reference and backward(forward(x)) against x; the input buffers must
// come back unchanged.
void checkPlan(FFTPlan& plan, const std::vector<float>& frame) {
  const int n = plan.size();
  const auto reference = referenceDft(frame);
  const std::vector<float> input = frame;
  // One element more than the n / 2 + 1 bins, filled with 99: a write one bin too far changes it.
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(n / 2 + 1) + 1, {99.0f, 99.0f});
  plan.forward(input.data(), spectrum.data());
  EXPECT_EQ(input, frame);
  EXPECT_EQ(spectrum.back(), std::complex<float>(99.0f, 99.0f)) << "wrote past n / 2 + 1 bins";
  // A bin sums n terms, so the allowed error grows with the length: 8e-5 at n = 8, about 0.041 at
  // n = 4096.
  const double tolerance = 1e-5 * n;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    EXPECT_NEAR(spectrum[k].real(), reference[k].real(), tolerance) << "n " << n << " bin " << k;
    EXPECT_NEAR(spectrum[k].imag(), reference[k].imag(), tolerance) << "n " << n << " bin " << k;
  }
  spectrum.pop_back();
  const std::vector<std::complex<float>> spectrumCopy = spectrum;
  std::vector<float> back(static_cast<std::size_t>(n) + 1, 99.0f);
  plan.backward(spectrum.data(), back.data());
  EXPECT_EQ(spectrum, spectrumCopy);
  EXPECT_EQ(back.back(), 99.0f) << "wrote past n samples";
  // The forward bins matched an unscaled sum, so the factor 1 / n must sit in backward for the
  // samples to return at their own size.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(back[static_cast<std::size_t>(i)], frame[static_cast<std::size_t>(i)], 1e-5f);
}

TEST(StemFftPlan, MatchesADoublePrecisionDftForOddAndEvenLengths) {
  for (int n : {1, 2, 7, 8, 15, 64, 97, 4096}) {
    SCOPED_TRACE(n);
    auto plan = FFTPlan::create(n);
    EXPECT_EQ(plan->size(), n);
    EXPECT_EQ(plan->backend(), 1);
    checkPlan(*plan, randomFrame(n, static_cast<unsigned>(n)));
  }
}

// An input on a 64-byte boundary is read where it is, any other from a copy: both leave the input as
// it was and give the same bits.
TEST(StemFftPlan, AlignedAndUnalignedInputsStayUnchangedAndGiveTheSameBits) {
  for (int n : {8, 4096, 7680}) {
    SCOPED_TRACE(n);
    auto plan = FFTPlan::create(n);
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    const std::vector<float> frame = randomFrame(n, 17);
    // The spare element leaves room to start one float, 4 bytes, later, which takes the same n
    // samples off the boundary that shift 0 starts on.
    AlignedVector<float> samples(static_cast<std::size_t>(n) + 1);
    AlignedVector<std::complex<float>> spectra[2] = {AlignedVector<std::complex<float>>(bins),
                                                     AlignedVector<std::complex<float>>(bins)};
    for (std::size_t shift : {0, 1}) {
      std::copy(frame.begin(), frame.end(), samples.begin() + static_cast<std::ptrdiff_t>(shift));
      plan->forward(samples.data() + shift, spectra[shift].data());
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), samples.begin() + static_cast<std::ptrdiff_t>(shift)));
    }
    // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(spectra[0].data(), spectra[1].data(), bins * sizeof(std::complex<float>)), 0);

    AlignedVector<std::complex<float>> spectrum(bins + 1);
    AlignedVector<float> back[2] = {AlignedVector<float>(static_cast<std::size_t>(n)),
                                    AlignedVector<float>(static_cast<std::size_t>(n))};
    for (std::size_t shift : {0, 1}) {
      // Both runs start from the bins of shift 0, so alignment is the only thing that differs
      // between them; one shift here is 8 bytes.
      std::copy(spectra[0].begin(), spectra[0].end(), spectrum.begin() + static_cast<std::ptrdiff_t>(shift));
      plan->backward(spectrum.data() + shift, back[shift].data());
      EXPECT_TRUE(std::equal(spectra[0].begin(), spectra[0].end(), spectrum.begin() + static_cast<std::ptrdiff_t>(shift)));
    }
    EXPECT_EQ(std::memcmp(back[0].data(), back[1].data(), static_cast<std::size_t>(n) * sizeof(float)), 0);
  }
}

TEST(StemFftPlan, AConstantFrameHasOnlyADcBin) {
  auto plan = FFTPlan::create(8);
  const std::vector<float> frame(8, 0.25f);
  std::vector<std::complex<float>> spectrum(5);
  plan->forward(frame.data(), spectrum.data());
  // 8 samples of 0.25 add up to 2 in bin 0; in the other bins the turning factors cancel, up to
  // rounding.
  EXPECT_FLOAT_EQ(spectrum[0].real(), 2.0f);
  for (std::size_t k = 1; k < 5; ++k) EXPECT_NEAR(std::abs(spectrum[k]), 0.0f, 1e-6f);
}

TEST(StemFftPlan, PlansOfTwoLengthsAlternateOnOneThreadAndRunOnSeveral) {
  auto odd = FFTPlan::create(7);
  auto even = FFTPlan::create(1024);
  for (int round = 0; round < 3; ++round) {
    checkPlan(*odd, randomFrame(7, 100 + round));
    checkPlan(*even, randomFrame(1024, 200 + round));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread makes and uses a plan of its own, so separate plans run at the same time, not
      // one shared plan; threads 0 and 2 take 1024, 1 and 3 take 1023.
      auto own = FFTPlan::create(t % 2 == 0 ? 1024 : 1023);
      for (int round = 0; round < 3; ++round) checkPlan(*own, randomFrame(own->size(), 300 + t * 10 + round));
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(StemFftPlan, ALengthTheDescriptorRefusesFailsConstruction) {
  for (int n : {0, -4}) {
    try {
      FFTPlan::create(n);
      ADD_FAILURE() << n;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "MKL DftiCreateDescriptor (fwd) failed: 2");
    }
  }
}

TEST(StemFftPlan, AFailingTransformThrowsItsStatusAndLeavesThePlanUsable) {
  const std::unique_ptr<FFTPlan> plan = FFTPlan::create(8);
  const std::vector<float> frame = randomFrame(8, 3);
  std::vector<std::complex<float>> spectrum(5);
  // The transforms refuse a missing output buffer.
  for (const auto& [name, transform] :
       std::vector<std::pair<std::string, std::function<void()>>>{
           {"MKL DftiComputeForward failed: 2", [&] { plan->forward(frame.data(), nullptr); }},
           {"MKL DftiComputeBackward failed: 2", [&] { plan->backward(spectrum.data(), nullptr); }}}) {
    try {
      transform();
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), name);
    }
  }
  // Both failures above hit this one plan, so a full check now shows that neither left it in a
  // broken state.
  checkPlan(*plan, frame);
}

}  // namespace
}  // namespace tessaro::dsp
