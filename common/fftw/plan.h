#pragma once
// The one way plans of single-precision FFTW are made in this project. FFTW's planner is
// process-wide and not thread-safe, and several deliverables' code can share one libfftw3f in one
// process, so every plan is made here: the first plan switches the planner to its locked mode
// (fftwf_make_planner_thread_safe, once per process), after which plans may be made and destroyed
// on any thread. Executing a plan (fftwf_execute and the new-array calls) was always thread-safe.
#include <fftw3.h>

#include <functional>
#include <string>

namespace tessaro::fftw {

// Planner flags that give the same plan on every run: measuring planners pick by timing.
inline constexpr unsigned kDeterministic = FFTW_ESTIMATE;

// An owned plan; destroyed through the locked planner.
class Plan {
 public:
  Plan() noexcept = default;
  Plan(Plan&& other) noexcept : plan_(other.plan_) { other.plan_ = nullptr; }
  Plan& operator=(Plan&& other) noexcept;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan() { reset(); }

  // Runs `planner` (which calls one of FFTW's fftwf_plan_* functions) with the planner in its
  // locked mode. A null plan throws std::runtime_error "fftw: no plan for " + description.
  static Plan make(const std::function<fftwf_plan()>& planner, const std::string& description);

  // The common shapes; the arrays only show FFTW the alignment and in-place-ness that the plan
  // will be executed with through the new-array calls.
  static Plan realForward(int n, float* in, fftwf_complex* out, unsigned flags = kDeterministic);
  static Plan realInverse(int n, fftwf_complex* in, float* out, unsigned flags = kDeterministic);
  static Plan complex(int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags = kDeterministic);

  fftwf_plan get() const noexcept { return plan_; }
  explicit operator bool() const noexcept { return plan_ != nullptr; }
  void reset() noexcept;

 private:
  explicit Plan(fftwf_plan plan) noexcept : plan_(plan) {}
  fftwf_plan plan_ = nullptr;
};

// Switches the planner to its locked mode; Plan::make does it too. For code that must call an
// FFTW planning routine that Plan cannot wrap (wisdom import), before it does.
void makePlannerThreadSafe();

}  // namespace tessaro::fftw
