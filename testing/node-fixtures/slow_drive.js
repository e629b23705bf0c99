'use strict';
// A folder served read-only through FUSE at a slow drive's pace (testing/slow-drive), in a process
// of its own: `mount` resolves once the mount shows at `mountPoint`; `unmount` takes it away and
// waits for the process to end.
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

function mountedAt(mountPoint) {
  return fs.readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === mountPoint);
}

function slowDrive(folder, mountPoint, bytesPerSecond) {
  fs.mkdirSync(mountPoint, { recursive: true });
  const program = path.join(process.env.TSO_TEST_DIR, 'tso-test-slow-drive');
  const child = spawn(program, [folder, mountPoint, String(bytesPerSecond)], { stdio: ['ignore', 'inherit', 'inherit'] });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  let exited = false;
  child.on('exit', () => { exited = true; });
  // Until the mount shows, or the process ends before it.
  const mount = (async () => {
    while (!mountedAt(mountPoint)) {
      if (exited) throw new Error(`the slow drive at ${mountPoint} ended before it was mounted`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  })();
  return {
    mount,
    async unmount() {
      if (mountedAt(mountPoint)) {
        try {
          execFileSync('fusermount', ['-u', '-z', mountPoint]);
        } catch {
          child.kill('SIGKILL');
        }
      }
      if (!exited) {
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await ended;
        clearTimeout(timer);
      }
    },
  };
}

module.exports = { slowDrive };
