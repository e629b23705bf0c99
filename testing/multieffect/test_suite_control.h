#pragma once
// What a test sets and reads of the test multi-effect suite, through the suite's exported
// tsoTestSuiteControl(). Settings apply to objects made afterwards.
#include <cstddef>
#include <cstdint>

extern "C" {

struct TsoTestSuiteControl {
  // Settings.
  int32_t classCount;             // classes the factory lists (0 = none); default 2
  int32_t controllerClassIndex;   // index of the "Component Controller Class" class, -1 = none; default 1
  int32_t controllerOnComponent;  // the component answers IEditController itself
  int32_t refuseSetupProcessing;
  int32_t refuseSetActive;
  int32_t refuseProcess;
  int32_t refuseState;
  int32_t extraHostReleases;  // releases of the host context beyond its references, at initialize
  int32_t latency;            // samples the output lies behind the input

  // Observations.
  int32_t liveComponents;
  int32_t liveControllers;
  int32_t factoryReleases;
  int32_t processCalls;
  char calls[2048];        // "name;" per teardown-relevant call, in order
  char hostName[128];      // the host context's name as ASCII
  double lastValues[9];    // last value received, by slot (427, 62..69)
  double bypassHistory[64];  // value of 427 in each block, the first 64 blocks after a reset
  int32_t bypassCount;
  int32_t lastNumSamples;
  uint32_t lastContextState;
  double lastTempo;
  double lastProjectTimeMusic;
  int64_t lastProjectTimeSamples;
  int32_t stateStreamSize;  // bytes the last accepted state stream held
  unsigned char stateHead[16];
  int32_t stateTail;        // its last byte
  uint64_t stateHash;       // tsoTestSuiteHash of the whole stream
};

// Resets every setting to its default and clears the observations.
void tsoTestSuiteReset();
TsoTestSuiteControl* tsoTestSuiteControl();
}

// FNV-1a, 64 bits: enough to tell whether the suite got the bytes the host was given.
inline uint64_t tsoTestSuiteHash(const unsigned char* bytes, std::size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}
