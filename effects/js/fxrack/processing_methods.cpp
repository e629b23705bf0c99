// The processing methods: reset, latency set-up, single blocks, parallel batches, the flags and the native interface.
#include "effects/js/fxrack/napi_fxrack.h"

NapiFxrack::Methods NapiFxrack::processingMethods() { return {}; }
