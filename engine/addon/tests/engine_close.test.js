'use strict';
// close() on the JavaScript thread, from an event, while an export with the effects library runs on
// the render thread (which asks the application's thread for message-pump turns as it goes).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-close');

test('close from an event during an export with effects returns, and nothing is sent after it', { timeout: 120000 },
  async () => {
    const assets = folder.path('assets');
    fs.mkdirSync(path.join(assets, 'presets', 'Empty'), { recursive: true });
    const mix = new MixRecords();
    const source = folder.generate('long.wav', 'aevalsrc=0.5*sin(2*PI*440*t):sample_rate=44100:duration=120',
      ['-c:a', 'pcm_s16le']);
    mix.addAudio('a0', source, { beats: 240 });
    mix.addMixTrack('m0', 'a0');
    const events = [];
    let closedInside = false;
    let engine = null;
    const done = new Promise((resolve) => {
      engine = addon.createEngine({
        messageThread: 'render',
        effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets },
      }, (text) => {
        const event = JSON.parse(text);
        events.push(event);
        if (event.type === 'recordsApplied') {
          engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1 }));
        }
        if (event.type === 'renderBlock' && !closedInside) {
          closedInside = true;
          engine.close();
          resolve();
        }
        if (event.type === 'renderResult' || event.type === 'error') resolve();
      });
    });
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(mix.loadProject(1, 1));
    await done;
    assert.ok(closedInside, JSON.stringify(events.filter((event) => event.type !== 'renderBlock').slice(-5)));
    // Nothing reaches the application after close.
    const count = events.length;
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.strictEqual(events.length, count);
  });
