#pragma once
// The driver modules that libEGL loads itself (Mesa's EGL vendor library, its GL dispatch and the
// DRI driver) are pinned like the GL libraries: they stay loaded until the process ends, so that
// nothing of theirs is unmapped while a thread of theirs may still run, and reports made at exit
// (leak checks) can still name them.
namespace tessaro::platform::gl {

void pinDriverModules();

}  // namespace tessaro::platform::gl
