/*
 * Every plan here is born through make: each shape function wraps one FFTW call in a lambda, and
 * make switches the planner to its locked mode before running it. A non-null handle then belongs
 * to one Plan. It is handed on by moves, which empty their source, and given back by reset, which
 * the move assignment shares with the destructor.
 */
#include "common/fftw/plan.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>

namespace tessaro::fftw {

void makePlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

Plan& Plan::operator=(Plan&& other) noexcept {
  if (this != &other) {
    // The plan held so far goes first, or overwriting plan_ would leak it.
    reset();
    plan_ = other.plan_;
    other.plan_ = nullptr;
  }
  return *this;
}

void Plan::reset() noexcept {
  if (plan_ != nullptr) {
    // A plan exists only after makePlannerThreadSafe ran, so this destruction is locked too.
    fftwf_destroy_plan(plan_);
    // Null makes a later reset, or the destructor after one, do nothing.
    plan_ = nullptr;
  }
}

Plan Plan::make(const std::function<fftwf_plan()>& planner, const std::string& description) {
  makePlannerThreadSafe();
  fftwf_plan plan = planner();
  if (plan == nullptr) throw std::runtime_error("fftw: no plan for " + description);
  return Plan(plan);
}

Plan Plan::realForward(int n, float* in, fftwf_complex* out, unsigned flags) {
  return make([&] { return fftwf_plan_dft_r2c_1d(n, in, out, flags); },
              "a real forward transform of " + std::to_string(n) + " points");
}

Plan Plan::realInverse(int n, fftwf_complex* in, float* out, unsigned flags) {
  return make([&] { return fftwf_plan_dft_c2r_1d(n, in, out, flags); },
              "a real inverse transform of " + std::to_string(n) + " points");
}

Plan Plan::complex(int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags) {
  return make([&] { return fftwf_plan_dft_1d(n, in, out, sign, flags); },
              "a complex transform of " + std::to_string(n) + " points");
}

}  // namespace tessaro::fftw
