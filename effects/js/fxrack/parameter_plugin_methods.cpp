// The parameter and plug-in methods: layouts, parameter changes and values, plug-in loading, removal, bypass and state, and the parameter-changed function.
#include "effects/js/fxrack/napi_fxrack.h"

NapiFxrack::Methods NapiFxrack::parameterPluginMethods() { return {}; }
