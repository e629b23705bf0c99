// The plug-in host and editor methods.
#include "effects/js/fxrack/napi_fxrack.h"

NapiFxrack::Methods NapiFxrack::hostEditorMethods() { return {}; }
