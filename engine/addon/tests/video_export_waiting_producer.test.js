'use strict';
// A standalone export whose producer pushes each block only once the sink has had the audio of the
// block before: one that waits for each onAudio before its next push, and one that pushes from inside
// onAudio; and producers that push from inside onFrame. Each is served, with a JavaScript sink alone
// and with an MP4 file beside it, and its export ends with all its frames (the MP4 decoded by ffmpeg
// holds them too). Each export runs in a process of its own (video_waiting_producers.js), bounded
// there and ended here when it overruns, since the export's own wait for audio lasts 600 s and a push
// stuck inside a sink's call would hold the thread that could end it.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawn } = require('node:child_process');

const { kPatienceMs } = require('./video_waiting_producers.js');

const kProgram = path.join(__dirname, 'video_waiting_producers.js');

// Runs the named producer's export in a child; its exit status 0 says it ended with all its frames.
function exportInChild(name, options) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [kProgram, name, JSON.stringify(options)],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => { stderr += text; });
    // Beyond the child's own patience, which cancels the export, in case it cannot.
    const timer = setTimeout(() => child.kill('SIGKILL'), kPatienceMs + 30000);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stderr });
    });
  });
}

async function assertServed(name, options) {
  const { status, signal, stderr } = await exportInChild(name, options);
  const failures = stderr.split('\n').filter((line) => !line.startsWith('[') && line.trim() !== '').join('\n');
  assert.ok(status === 0, `${signal ? `killed (${signal}) after overrunning` : `exit ${status}`}: ${failures}`);
}

// Each row with and without a fade out to the end of the audio, which holds frames until the audio
// after them reaches past the fade.
test('a producer that waits for the audio it pushed is served and its export ends with all its frames', async (t) => {
  for (const name of ['waits for each onAudio', 'pushes from inside onAudio']) {
    for (const fadeOut of [false, true]) {
      for (const withMp4 of [false, true]) {
        await t.test(`${name}${fadeOut ? ', fading out' : ''}, a JavaScript sink${withMp4 ? ' and an MP4 file' : ''}`,
          () => assertServed(name, { withMp4, fadeOut }));
      }
    }
  }
});

// The frames of a block wait for the block after it unless the beat lengths cover it, since their
// beats lie between the two blocks' beats, and while a fade out waits for the audio's end they wait
// for the audio past the fade; a producer that waits for a block's frames before it pushes more is
// served all the same, its frames planned once it has pushed nothing for a while.
const framePushers = [
  'pushes each block from the onFrame of the last frame before it',
  'pushes a block ahead from the onFrame of each block\'s last frame',
  'pushes a block from inside every onFrame, a block ahead to start',
];

// A few exports at a time: those whose frames wait for a pause of their producer's spend most of
// their time waiting.
test('a producer that pushes from inside onFrame is served and its export ends with all its frames',
  { concurrency: 4 }, async (t) => {
    const rows = [];
    for (const name of framePushers) {
      for (const beatLengths of [false, true]) {
        for (const fadeOut of [false, true]) {
          for (const withMp4 of [false, true]) {
            // At most 2 blocks queued: the pushes made from inside onFrame run ahead of the frames.
            rows.push(t.test(`${name}, ${beatLengths ? 'with' : 'without'} beat lengths` +
              `${fadeOut ? ', fading out' : ''}, a JavaScript sink${withMp4 ? ' and an MP4 file' : ''}`,
            () => assertServed(name, { withMp4, beatLengths, fadeOut, maxQueuedBlocks: 2 })));
          }
        }
      }
    }
    await Promise.all(rows);
  });
