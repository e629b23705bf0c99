#pragma once
// Plug-in editors shown in this process can make X errors as their windows go (the embedding
// window may be gone before the plug-in lets go of it), and Xlib's default handler ends the
// process on any X error.

namespace tessaro::audio_engine::addon {

// Installs a handler that logs an X error and goes on, unless the process already has a handler of
// its own, which is kept. False also when libX11 is not there. Xlib's handler is process-wide, so
// this runs at add-on start, before any display is opened.
bool installNonFatalXErrorHandler();

}  // namespace tessaro::audio_engine::addon
