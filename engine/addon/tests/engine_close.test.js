'use strict';
// close() on the JavaScript thread, from an event, while an export with the effects library runs on
// the render thread (which asks the application's thread for message-pump turns as it goes).
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { runEngineChild } = require('../../../testing/node-fixtures/engine_child.js');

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
        // A render that ends before its first block fails the test below; the engine still goes, so
        // that the test process can end.
        if (event.type === 'renderResult' || event.type === 'error') {
          engine.close();
          resolve();
        }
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

// The render thread asks the JavaScript thread for a message-pump turn once a beat and waits for it.
// Here the JavaScript thread is held until the render thread surely waits, then closes: the item can
// never run (the closing thread is the one that would run it), so only the closing flag releases the
// wait. A close that did not release it would hang for good, hence the child process.
test('a render thread waiting on the JavaScript thread is released by close', { timeout: 120000 }, () => {
  const assets = folder.path('held-assets');
  fs.mkdirSync(path.join(assets, 'presets', 'Empty'), { recursive: true });
  const source = folder.generate('held.wav', 'aevalsrc=0.5*sin(2*PI*440*t):sample_rate=44100:duration=120',
    ['-c:a', 'pcm_s16le']);
  const child = runEngineChild(`
    const addon = require(process.env.ADDON);
    const { MixRecords } = require(process.env.MIX_RECORDS);
    const mix = new MixRecords();
    mix.addAudio('a0', process.env.SOURCE, { beats: 240 });
    mix.addMixTrack('m0', 'a0');
    const seen = [];
    let engine = null;
    engine = addon.createEngine({
      messageThread: 'render', effects: { library: process.env.FXRACK, assets: process.env.ASSETS },
    }, (text) => {
      const event = JSON.parse(text);
      seen.push(event.type);
      if (event.type === 'recordsApplied') {
        engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
          output: { path: process.env.TARGET, format: 'wav' } }));
      }
      if (event.type === 'renderStarted') {
        const until = Date.now() + 500;
        while (Date.now() < until);
        const start = process.hrtime.bigint();
        engine.close();
        const closeMs = Number(process.hrtime.bigint() - start) / 1e6;
        process.stdout.write(JSON.stringify({ closeMs, seen }));
      }
      if (event.type === 'renderResult' || event.type === 'error') process.stdout.write(JSON.stringify({ seen }));
    });
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(mix.loadProject(1, 1));`, {
    FXRACK: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'),
    SOURCE: source,
    ASSETS: assets,
    TARGET: folder.path('held-out.wav'),
  });
  assert.strictEqual(child.signal, null, `close never returned; stderr: ${child.stderr}`);
  assert.strictEqual(child.status, 0, child.stderr);
  const outcome = JSON.parse(child.stdout);
  assert.ok('closeMs' in outcome, `the render ended before close: ${child.stdout}`);
  // The wait itself ends within a 20 ms slice of closing; the rest is the render's cancel and joins, which a
  // loaded machine may stretch: the bound only tells a released wait from a hang.
  assert.ok(outcome.closeMs < 10000, `close took ${outcome.closeMs} ms`);
});
