'use strict';
// An Xvfb of the test's own, on a display number well above :0: an X client without DISPLAY (JUCE
// in the other test files' processes) falls back to :0, and would lose its server when this one
// ends. A number taken by another server makes Xvfb end at once; the next one is tried.
const { spawn } = require('node:child_process');

function startDisplayAt(number, env) {
  const server = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], env });
  return new Promise((resolve) => {
    let text = '';
    server.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve({ display: `:${text.trim()}`, stop: () => server.kill() });
    });
    server.on('error', () => resolve(null));
    server.on('exit', () => resolve(null));
  });
}

// Resolves to { display, stop } for a server on the first free number from `base` (plus a share of
// the process id, so that test files running at once seldom meet) on.
async function startDisplay(base) {
  // Without a sanitizer runtime that a sanitized run preloads for the add-on.
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  const first = base + (process.pid % 500);
  for (let attempt = 0; attempt < 50; attempt += 1) {
    const started = await startDisplayAt(first + attempt, env);
    if (started) return started;
  }
  throw new Error('no free display number for Xvfb');
}

module.exports = { startDisplay };
