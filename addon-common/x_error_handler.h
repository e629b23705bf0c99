#pragma once
// Editors shown in an add-on's process (plug-in editors, the Loopcloud slot's) can make X errors as
// their windows go: the embedding window may be gone before the plug-in lets go of it. Xlib's
// default handler ends the process on any X error, and JUCE installs its own only in standalone
// applications.

namespace addon {

// Told of each X error the handler lets pass: its error and request codes.
using XErrorLogger = void (*)(int errorCode, int requestCode);

// Installs a handler that tells `logger` of an X error and goes on, unless the host process already
// has a handler of its own (which is kept). Returns whether ours is installed; false also when
// libX11 is not there. Xlib's handler is process-wide, so this can run before any display is opened.
bool installNonFatalXErrorHandler(XErrorLogger logger);

}  // namespace addon
