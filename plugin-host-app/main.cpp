// The plug-in host program's start: JUCE's application start with App.
#include "plugin-host-app/app.h"

START_JUCE_APPLICATION(App)
