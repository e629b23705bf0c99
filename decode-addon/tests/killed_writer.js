'use strict';
// Writers run in a child process and killed part way, as a user's machine kills them (a crash, a
// forced quit, a power button held), for the tests of what a kill leaves of a file.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const addon = path.join(process.env.TSO_OUT_DIR, 'trackdecode.node');

// Whether the process has ended (a zombie not yet reaped counts as ended).
function hasEnded(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return true;
  }
}

// Waits, reading the file's first bytes and its folder all the while, until the file starts to
// change: its bytes differ, or a new file appears beside it; with `itself`, until the file itself is
// written anywhere (its first bytes, its size or its modification time), whatever appears beside it.
// False when the writer ended first.
function waitForChange(file, pid, itself) {
  const descriptor = fs.openSync(file, 'r');
  try {
    const before = Buffer.alloc(65536);
    const now = Buffer.alloc(before.length);
    const length = fs.readSync(descriptor, before, 0, before.length, 0);
    const names = fs.readdirSync(path.dirname(file)).length;
    const { size, mtimeNs } = fs.fstatSync(descriptor, { bigint: true });
    for (let round = 0; ; round++) {
      if (fs.readSync(descriptor, now, 0, length, 0) !== length || !now.equals(before)) return true;
      if (itself) {
        const status = fs.fstatSync(descriptor, { bigint: true });
        if (status.size !== size || status.mtimeNs !== mtimeNs) return true;
      } else if (fs.readdirSync(path.dirname(file)).length !== names) {
        return true;
      }
      if (round % 64 === 0 && hasEnded(pid)) return false;
    }
  } finally {
    fs.closeSync(descriptor);
  }
}

// Runs a script (with the add-on, the file and the extra arguments as its arguments) in a child that
// prints "go" just before its write and "done" after it; kills it `delay` ms after "go" unless that
// is undefined. Resolves with the time from "go" to "done" (or to the kill) and the child's output.
// `fromChange` times from the moment the file starts to change after "go" instead (written in place,
// or a new file made beside it), so that the kills fall while it changes, the first at once; 'itself'
// times from the first write into the file itself, so that they fall while its own bytes change.
function runWriter(script, file, delay, extra = [], fromChange = false) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', script, addon, file, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    let started = 0;
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      output += text;
      if (started || !output.includes('go\n') || (fromChange && !waitForChange(file, child.pid, fromChange === 'itself'))) return;
      started = performance.now();
      if (delay === 0) child.kill('SIGKILL');
      else if (delay !== undefined) setTimeout(() => child.kill('SIGKILL'), delay);
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve({ took: started ? performance.now() - started : 0, output, code, signal }));
  });
}

module.exports = { runWriter };
