'use strict';
// Streaming through the application: the engine's stream requests reach onStreamRequest as plain
// objects, streamingAnswer hands the application's answers to the engine, and the streaming
// session's sign-in changes come back as events.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-engine-streaming-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

async function until(predicate, what) {
  const deadline = Date.now() + 20000;
  while (!predicate() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(predicate(), what);
}

// An engine whose stream requests are answered by `answer` (request, engine).
function streamingEngine(answer, options = {}) {
  const events = [];
  const requests = [];
  let engine = null;
  engine = addon.createEngine(options, (text, buffer) => events.push({ event: JSON.parse(text), buffer }),
    undefined, (request) => {
      requests.push(request);
      answer(request, engine);
    });
  return { engine, events, requests };
}

test('sign-in through onStreamRequest: request objects, the signedIn answer and streamingState events',
  async (t) => {
    const s = streamingEngine((request, engine) => {
      if (request.op === 'login') engine.streamingAnswer({ answer: 'signedIn', signedIn: 1, maximumDecks: 4.9 });
    });
    t.after(() => s.engine.close());
    s.engine.post(hello);
    const session = { type: 'streamingSession', provider: 'beatport', environment: 'production',
      folder: path.join(folder, 'client'), signedIn: true, generation: 1 };
    s.engine.post(JSON.stringify(session));
    // The same settings again change nothing and are not answered.
    s.engine.post(JSON.stringify(session));
    await until(() => s.events.some((e) => e.event.type === 'streamingState' && e.event.state === 'signedIn'),
      JSON.stringify(s.events.map((e) => e.event)));
    const states = s.events.filter((e) => e.event.type === 'streamingState').map((e) => e.event);
    assert.deepStrictEqual(states.at(-1), { type: 'streamingState', provider: 'beatport', state: 'signedIn',
      maximumDecks: 4, sdkVersion: 'app client' });
    assert.deepStrictEqual(s.events.filter((e) => e.event.type === 'error'), []);
    const login = s.requests.find((r) => r.op === 'login');
    assert.deepStrictEqual(Object.keys(login), ['op', 'track']);
    // Signing out through the application's event answer.
    s.engine.streamingAnswer({ answer: 'event', event: 1, message: 'signed out elsewhere' });
    await until(() => s.events.filter((e) => e.event.type === 'streamingState').length > states.length,
      JSON.stringify(s.events.map((e) => e.event)));
  });

test('streamingAnswer: argument and kind errors, values that give nothing', () => {
  const s = streamingEngine(() => {});
  const cases = [
    [{ answer: 'Bytes' }, 'streamingAnswer: unknown type Bytes'],
    [{}, 'streamingAnswer: unknown type undefined'],
    [{ answer: 7 }, 'streamingAnswer: unknown type 7'],
  ];
  for (const [answer, message] of cases) {
    assert.throws(() => s.engine.streamingAnswer(answer), (error) => {
      assert.ok(error instanceof TypeError);
      assert.strictEqual(error.message, message);
      return true;
    });
  }
  assert.throws(() => s.engine.streamingAnswer(5), { name: 'TypeError', message: 'streamingAnswer(answer)' });
  assert.throws(() => s.engine.streamingAnswer({ get answer() { throw new Error('getter failed'); } }),
    { message: 'getter failed' });
  // Answers nobody waits for change nothing and throw nothing, whatever their bytes.
  const detached = new ArrayBuffer(8);
  structuredClone(detached, { transfer: [detached] });
  for (const bytes of [detached, new DataView(new ArrayBuffer(4)), 'text', new Float64Array(3), null]) {
    assert.strictEqual(s.engine.streamingAnswer({ answer: 'bytes', id: 99, result: 0, bytes }), undefined);
  }
  for (const answer of [{ answer: 'load', track: 1, status: '2' }, { answer: 'preview', track: 2, size: 5 },
    { answer: 'event', event: 1, message: 'signed out' }, { answer: 'signedIn', signedIn: false }]) {
    assert.strictEqual(s.engine.streamingAnswer(answer), undefined);
  }
  s.engine.close();

  const plain = addon.createEngine({}, () => {});
  assert.strictEqual(plain.streamingAnswer({ answer: 'Bytes' }), undefined);
  plain.close();
});

test('streamingSession without streaming, and a streaming library that does not load', async () => {
  const events = [];
  const plain = addon.createEngine({}, (text) => events.push(JSON.parse(text)));
  plain.post(hello);
  plain.post(JSON.stringify({ type: 'streamingSession', provider: 'beatport', environment: 'staging', folder: '/d',
    signedIn: false, generation: 0 }));
  await until(() => events.length >= 2, JSON.stringify(events));
  assert.deepStrictEqual(events[1], { type: 'error', code: 'unsupported',
    message: 'this engine has no streaming library', request: 'streamingSession' });
  plain.close();

  const library = path.join(folder, 'libnothing.so');
  fs.writeFileSync(library, 'not a library');
  for (const reports of [true, false]) {
    const seen = [];
    const engine = addon.createEngine({ streamingLibrary: library, reports }, (text) => seen.push(JSON.parse(text)));
    engine.post(hello);
    engine.post(JSON.stringify({ type: 'streamingSession', provider: 'beatport', environment: 'production',
      folder: '/d', signedIn: true, generation: 0 }));
    await until(() => seen.some((e) => e.type === 'error'), JSON.stringify(seen));
    const report = seen.find((e) => e.type === 'report');
    if (reports) {
      assert.strictEqual(report.kind, 'streaming');
      assert.strictEqual(report.level, 'error');
      assert.match(report.message, /^the streaming library did not load: /);
      assert.ok(!report.message.includes('libnothing'), report.message);
    } else {
      assert.strictEqual(report, undefined);
    }
    engine.close();
  }
});
