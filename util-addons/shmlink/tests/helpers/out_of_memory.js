'use strict';
// Child process of the copy tests: caps its own address space just above what it uses, so that a
// copy's buffer of 1 GiB cannot be had, and prints how its promises settled as JSON.
//
// Everything else that takes address space is had before the cap, so that only the buffers under
// test can fail: the worker pool's threads are started by a first copy (a thread that cannot be
// started makes the runtime abort), and the parent runs this with MALLOC_ARENA_MAX=1, so that no
// thread reserves a new 64 MiB malloc arena after the cap (how many it reserves depends on how the
// threads meet, which made the child abort now and then on a busy machine).
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));
const size = 1 << 30;

(async () => {
  const handle = shmlink.createSharedMemory(`Local\\tso-shmlink-${process.pid}-out-of-memory`, size);
  shmlink.mapSharedMemory(handle, size);
  const source = new Uint8Array(size);  // untouched, so it costs address space only
  await shmlink.getUint8ArrayAsync(handle, 0, 16);

  const inUse = Number(/VmSize:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
  execFileSync('prlimit', [`--pid=${process.pid}`, `--as=${inUse + (256 << 20)}`]);

  const outcome = (promise) => promise.then(() => 'resolved', (error) => error.message);
  const results = await Promise.all([
    outcome(shmlink.getFloatArrayAsync(handle, 0, size / 4)),
    outcome(shmlink.setUint8ArrayAsync(handle, source, 0)),
    outcome(shmlink.getUint8ArrayAsync(handle, 0, 16)),
  ]);
  shmlink.closeSharedMemory(handle);
  process.stdout.write(JSON.stringify(results));
})();
