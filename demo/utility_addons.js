'use strict';
// Shares a block of audio with a second process through shmlink, lists the machine's drives with
// drivetools, and asks librarylink for its (empty) library.
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const outDir = process.env.TSO_OUT_DIR;
const load = (name) => require(path.join(outDir, `${name}.node`));

async function shareAudioWithAChild(shmlink) {
  const name = `Local\\tso-demo-${process.pid}`;
  const frames = 44100;
  const handle = shmlink.createSharedMemory(name, frames * 4);
  try {
    shmlink.mapSharedMemory(handle, frames * 4);
    const sine = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) sine[i] = 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100);
    await shmlink.setFloatArrayAsync(handle, sine, 0);
    console.log(`demo: wrote one second of a 440 Hz sine into shared memory "${name}"`);

    const child = `
      const shmlink = require(${JSON.stringify(path.join(outDir, 'shmlink.node'))});
      const handle = shmlink.openSharedMemory(${JSON.stringify(name)});
      shmlink.mapSharedMemory(handle, ${frames * 4});
      const samples = shmlink.getFloatArray(handle, 0, ${frames});
      let energy = 0;
      for (const s of samples) energy += s * s;
      shmlink.closeSharedMemory(handle);
      console.log(JSON.stringify({ frames: samples.length, rms: Math.sqrt(energy / samples.length) }));`;
    const result = spawnSync(process.execPath, ['-e', child], { encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`the reading process failed: ${result.stderr}`);
    const reading = JSON.parse(result.stdout);
    console.log(`demo: a second process read ${reading.frames} frames back, RMS ${reading.rms.toFixed(4)} (expected 0.3536)`);
  } finally {
    shmlink.closeSharedMemory(handle);
  }
}

async function listDrives(drivetools) {
  const drives = await drivetools.getDrives();
  if (drives.length === 0) console.log('demo: drivetools listed no drive on this machine');
  for (const drive of drives) {
    console.log(`demo: drive ${drive.volumePath} (${drive.type}${drive.name ? `, "${drive.name}"` : ''}): ` +
      `${drive.availableFormatted} available of ${drive.sizeFormatted}`);
  }
}

async function main() {
  await shareAudioWithAChild(load('shmlink'));
  await listDrives(load('drivetools'));
  const library = await load('librarylink').countAllTracks();
  console.log(`demo: the Apple Music library stub answers with ${library.total} tracks`);
}

module.exports = { main };
