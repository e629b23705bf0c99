#pragma once
// How SslmBuilder pools, stacks and compares frames and pools lags; also part of PhrasesParams.
namespace tessaro::inference::phrases {

struct SslmConfig {
  int timePool = 4;
  int stackRadius = 2;
  int maxLag = 2250;
  float quantile = 0.1f;
  int lagPool1 = 6;
  int lagBins1 = 100;
  int lagPool2 = 22;
  int lagBins2 = 100;
};

}  // namespace tessaro::inference::phrases
