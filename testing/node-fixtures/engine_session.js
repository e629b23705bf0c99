'use strict';
// A tso_audio_engine session as the application drives it: created with its options, greeted,
// its events kept in arrival order; `next` waits for the first event that it has not returned
// before and that a predicate accepts.
const path = require('node:path');

const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'test' });

function engineSession(options = {}, onStreamRequest = undefined) {
  const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
  const session = { events: [] };
  const returned = new Set();
  let wake = () => {};
  session.engine = addon.createEngine(options, (text, payload) => {
    session.events.push({ event: JSON.parse(text), payload });
    wake();
  }, undefined, onStreamRequest && ((request) => onStreamRequest(request, session.engine)));
  session.post = (message) => session.engine.post(typeof message === 'string' ? message : JSON.stringify(message));
  session.next = async (predicate, seconds = 120) => {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const index = session.events.findIndex(({ event }, i) => !returned.has(i) && predicate(event));
      if (index >= 0) {
        returned.add(index);
        return session.events[index];
      }
      if (Date.now() > deadline) throw new Error(`no such event within ${seconds} s`);
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, 50);
      });
    }
  };
  session.post(hello);
  return session;
}

// Sends the project and waits for its acknowledgement.
async function loadMix(session, mix, epoch = 1, rev = 1) {
  session.post(mix.loadProject(epoch, rev));
  const { event } = await session.next((e) => e.type === 'recordsApplied' || e.type === 'recordsRejected');
  if (event.type !== 'recordsApplied') throw new Error(`the project was rejected: ${JSON.stringify(event)}`);
}

// Renders and waits for the result.
async function render(session, id, extra = {}, seconds = 120) {
  session.post({ type: 'render', id, mode: 'export', epoch: 1, rev: 1, ...extra });
  return (await session.next((e) => e.type === 'renderResult' && e.id === id, seconds)).event;
}

// The engine's four kinds as the application makes them: each thread mode, with and without the
// effects library (its assets in the folder `assets`).
function engineKinds(assets) {
  const library = path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so');
  return [
    { name: 'render mode', options: { messageThread: 'render' } },
    { name: 'render mode with the effects library', options: { messageThread: 'render', effects: { library, assets } } },
    { name: 'caller mode', options: { messageThread: 'caller' } },
    { name: 'caller mode with the effects library', options: { messageThread: 'caller', effects: { library, assets } } },
  ];
}

module.exports = { engineSession, engineKinds, loadMix, render };
