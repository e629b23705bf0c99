'use strict';
// The test add-on and a VideoGl on the system's GL libraries (an empty library directory).
const path = require('node:path');

const probe = require(path.join(process.env.TSO_TEST_DIR, 'video_js_probe.node'));

function makeGl(options = {}) {
  return new probe.VideoGl({ libraryDirectory: '', width: 3, height: 2, ...options });
}

// A program of `gl` with each [type, source] of `shaders` compiled and attached, not linked yet.
function programOf(gl, shaders) {
  const program = gl.glCreateProgram();
  for (const [type, source] of shaders) {
    const shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, source);
    gl.glCompileShader(shader);
    gl.glAttachShader(program, shader);
  }
  return program;
}

module.exports = { probe, makeGl, programOf };
