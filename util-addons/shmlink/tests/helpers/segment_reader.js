'use strict';
// Child process of the segment tests: opens the named segment the parent wrote, maps and reads it,
// writes a reply behind the parent's data, and prints what it read as JSON.
const path = require('node:path');

const shmlink = require(path.join(process.env.TSO_OUT_DIR, 'shmlink.node'));
const [name, size, replyOffset] = process.argv.slice(2);

const handle = shmlink.openSharedMemory(name);
const sizeBeforeMap = shmlink.getMemorySize(handle);
shmlink.mapSharedMemory(handle, Number(size));
const result = {
  sizeBeforeMap,
  floats: Array.from(shmlink.getFloatArray(handle, 0, 4)),
  bytes: Array.from(shmlink.getUint8Array(handle, 16, 4)),
  text: shmlink.getString(handle, 32),
};
shmlink.setString(handle, `reply from ${process.pid}`, Number(replyOffset));
shmlink.closeSharedMemory(handle);
process.stdout.write(JSON.stringify(result));
