// Descriptor commits that fail, injected at link time: the program's references to the layer's
// commit and free functions go through the wrappers below (-Wl,--wrap), which fail the chosen commit
// and count the descriptors freed; everything else is the layer's own.
#include "stems/dsp/mkl_plan.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mkl = tessaro::platform::mkl;

namespace {

int commitCalls = 0;
int failingCommit = 0;  // the number of the commit that fails, counted from 1; 0: none
int descriptorsFreed = 0;

}  // namespace

extern "C" {
mkl::MKL_LONG realCommit(mkl::DFTI_DESCRIPTOR_HANDLE handle) asm(
    "__real__ZN7tessaro8platform3mkl20DftiCommitDescriptorEPNS1_15DFTI_DESCRIPTORE");
mkl::MKL_LONG realFree(mkl::DFTI_DESCRIPTOR_HANDLE* handle) asm(
    "__real__ZN7tessaro8platform3mkl18DftiFreeDescriptorEPPNS1_15DFTI_DESCRIPTORE");
mkl::MKL_LONG wrapCommit(mkl::DFTI_DESCRIPTOR_HANDLE handle) asm(
    "__wrap__ZN7tessaro8platform3mkl20DftiCommitDescriptorEPNS1_15DFTI_DESCRIPTORE");
mkl::MKL_LONG wrapFree(mkl::DFTI_DESCRIPTOR_HANDLE* handle) asm(
    "__wrap__ZN7tessaro8platform3mkl18DftiFreeDescriptorEPPNS1_15DFTI_DESCRIPTORE");

mkl::MKL_LONG wrapCommit(mkl::DFTI_DESCRIPTOR_HANDLE handle) {
  if (++commitCalls == failingCommit) return mkl::DFTI_MKL_INTERNAL_ERROR;
  return realCommit(handle);
}

mkl::MKL_LONG wrapFree(mkl::DFTI_DESCRIPTOR_HANDLE* handle) {
  if (handle != nullptr && *handle != nullptr) ++descriptorsFreed;
  return realFree(handle);
}
}

namespace tessaro::dsp {
namespace {

TEST(StemMklPlan, AFailingCommitEndsConstructionWithItsStatusAndFreesWhatWasMade) {
  struct Case {
    int failing;
    const char* message;
    int freed;  // the forward descriptor, and the inverse one once it exists
  };
  for (const Case& entry : {Case{1, "MKL DftiCommitDescriptor (fwd) failed: 7", 1},
                            Case{2, "MKL DftiCommitDescriptor (inv) failed: 7", 2}}) {
    commitCalls = 0;
    failingCommit = entry.failing;
    descriptorsFreed = 0;
    try {
      MKLPlan plan(16);
      ADD_FAILURE() << entry.message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), entry.message);
    }
    EXPECT_EQ(commitCalls, entry.failing);
    EXPECT_EQ(descriptorsFreed, entry.freed) << entry.message;
  }
  // Without a failure both commit and the plan frees both descriptors when it goes.
  commitCalls = 0;
  failingCommit = 0;
  descriptorsFreed = 0;
  {
    const std::unique_ptr<FFTPlan> plan = FFTPlan::create(16);
    EXPECT_EQ(commitCalls, 2);
    EXPECT_EQ(plan->size(), 16);
  }
  EXPECT_EQ(descriptorsFreed, 2);
}

}  // namespace
}  // namespace tessaro::dsp
