#pragma once
// Editors of hosted plug-ins can make X errors as their windows go (the embedding window may be gone
// before the plug-in lets go of it). Xlib's default handler ends the process on any X error, and
// JUCE's own handler logs nothing; the host program logs such errors and goes on.

// Opens the display (when there is one) and installs the handler after JUCE's.
void installNonFatalXErrorHandler();
