/*
 * Pins the two MDX configurations to written-out numbers, so that a changed constant shows up here
 * before it shifts the chunk grid or the network's input shape.
 */
#include "stems/mdx/mdx_config.h"

#include <gtest/gtest.h>

namespace tessaro::mdx {
namespace {

// The sizes the MDX model derives from each configuration.
TEST(StemMdxConfig, DerivedSizes) {
  struct Case {
    const MDXConfig* config;
    std::int64_t overlap;
    std::int64_t trim;
    std::int64_t bins;
    std::int64_t dimF;
  };
  for (const Case& c : {Case{&MDX_VOCALS, 7680, 3840, 3841, 3072}, Case{&MDX_INSTRUMENTAL, 5120, 2560, 2561, 2560}}) {
    SCOPED_TRACE(c.config->name);
    // For both configurations 255 * 1024 = 261120. With n_fft 7680 the trim is 3840 and the bins
    // 3841, of which dim_f keeps 3072.
    EXPECT_EQ((c.config->dim_t - 1) * c.config->hop_length, 261120);  // the default chunk size
    EXPECT_EQ(c.config->hop_length, 1024);
    EXPECT_EQ(c.config->n_fft, c.overlap);
    EXPECT_EQ(c.config->n_fft / 2, c.trim);
    EXPECT_EQ(c.config->n_fft / 2 + 1, c.bins);
    EXPECT_EQ(c.config->dim_f, c.dimF);
    EXPECT_EQ(c.config->dim_t, 256);
  }
  EXPECT_EQ(MDX_VOCALS.compensate, static_cast<float>(1.009));
  EXPECT_EQ(MDX_INSTRUMENTAL.compensate, static_cast<float>(1.019));
  EXPECT_EQ(MDX_VOCALS.primary_stem, "vocals");
  EXPECT_EQ(MDX_INSTRUMENTAL.primary_stem, "instrumental");
  EXPECT_EQ(MDX_INSTRUMENTAL.name, "mdx_instrumental");
}

}  // namespace
}  // namespace tessaro::mdx
