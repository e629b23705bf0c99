#pragma once
// The sizes that come with each MDX network: its STFT length and hop, the frequency and time extent
// of the tensor it takes ([1, 4, dim_f, dim_t]: real and imaginary parts of two channels), the gain
// for its estimate and the stem it estimates. The model copies the configuration it is given.
#include <cstdint>
#include <string>

namespace tessaro::mdx {

struct MDXConfig {
  std::string name;  // shown in the model's load summary
  std::int64_t n_fft;
  std::int64_t hop_length;
  std::int64_t dim_f;
  std::int64_t dim_t;
  float compensate;          // gain applied to the network's estimate
  std::string primary_stem;  // the stem the network estimates
};

inline const MDXConfig MDX_VOCALS{"mdx_vocals", 7680, 1024, 3072, 256, 1.009f, "vocals"};
inline const MDXConfig MDX_INSTRUMENTAL{"mdx_instrumental", 5120, 1024, 2560, 256, 1.019f, "instrumental"};

}  // namespace tessaro::mdx
