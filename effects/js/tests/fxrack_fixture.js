'use strict';
// Loads fxrack.node the way the application does, in a process whose HOME is a temporary folder
// with an ALSA null PCM ("Tessaro null output") and whose log goes to a file the test reads back.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'fxjs-'));
fs.writeFileSync(
  path.join(home, '.asoundrc'),
  'pcm.tsonull {\n  type null\n  hint {\n    show on\n    description "Tessaro null output"\n  }\n}\n',
);
process.env.HOME = home;
// Without a display JUCE falls back to ":0.0", which may be another test's virtual X server for a
// while (they pick the first free number); when that server ends, Xlib ends every client with it.
// A display that cannot exist keeps this process and its plug-in host off it.
if (!process.env.DISPLAY) process.env.DISPLAY = ':65000';

const addonPath = path.join(process.env.TSO_OUT_DIR, 'fxrack.node');
const fxrack = require(addonPath);
const logFile = path.join(home, 'fxrack.log');
// TRACE and up, every line kept, no console echo, written to the file.
fxrack.initializeLog(logFile, 1, 0, false, true);

const nullDevice = 'Tessaro null output';

// The logger writes its last lines at teardown: it stops writing files before the folder goes.
process.on('exit', () => {
  fxrack.initializeLog(logFile, 6, 0, false, false);
  fs.rmSync(home, { recursive: true, force: true });
});

function logText() {
  return fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
}

// Lines at WARN and above reach the file at once; lower ones within a quarter of a second.
async function waitForLog(text, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (logText().includes(text)) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return logText().includes(text);
}

// Pumps the message thread until the condition holds or the time is up.
async function pumpUntil(condition, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    fxrack.handleEvents();
    if (condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return condition();
}

module.exports = { fxrack, addonPath, home, logFile, logText, waitForLog, pumpUntil, nullDevice };
