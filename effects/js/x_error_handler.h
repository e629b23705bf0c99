#pragma once
// Editors shown in this process (the Loopcloud slot's) can make X errors as their windows go: the
// embedding window may be gone before the plug-in lets go of it. Xlib's default handler ends the
// process on any X error, and JUCE installs its own only in standalone applications.

namespace tessaro::fxjs {

// Installs a handler that logs an X error and goes on, unless the host process already has a
// handler of its own (which is kept). Returns whether ours is installed; false also when libX11
// is not there. Xlib's handler is process-wide, so this can run before any display is opened.
bool installNonFatalXErrorHandler();

}  // namespace tessaro::fxjs
