'use strict';
// The folder the system's EGL and GLES libraries are loaded from, as ldconfig knows it: a GL folder
// (videoAngleDirectory) the engine can draw videos with.
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function systemGlFolder() {
  const listing = execFileSync('/sbin/ldconfig', ['-p'], { encoding: 'utf8' });
  const line = listing.split('\n').find((entry) => /^\s*libEGL\.so\.1 \(.*x86-64/.test(entry));
  if (!line) throw new Error('the system has no libEGL.so.1');
  return path.dirname(line.split('=>')[1].trim());
}

module.exports = { systemGlFolder };
