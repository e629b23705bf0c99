// The multi-effect and Loopcloud methods, and the processing load.
#include "effects/js/fxrack/napi_fxrack.h"

NapiFxrack::Methods NapiFxrack::multiEffectMethods() { return {}; }
