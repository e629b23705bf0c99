// The asynchronous and queued processing methods: lane jobs and batches behind tickets, and the batch queue.
#include "effects/js/fxrack/napi_fxrack.h"

NapiFxrack::Methods NapiFxrack::asyncProcessingMethods() { return {}; }
