'use strict';
// stemworks.node as the application uses it, over real ONNX Runtime sessions on the tiny networks of
// testing/models: the Demucs mask network gives source s the waveform b_s x mix (b = 0.1, 0.2, 0.3,
// 0.4 for drums, bass, other, vocals); the MDX gain-0 network a silent primary stem.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, fork } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const addonPath = path.join(process.env.TSO_OUT_DIR, 'stemworks.node');
const { AudioSeparator, platformInfo } = require(addonPath);
const models = path.join(process.env.TSO_TEST_DIR, '..', 'test-models');
const model = (name) => path.join(models, `${name}.onnx`);
const gains = { drums: 0.1, bass: 0.2, other: 0.3, vocals: 0.4 };

function tone(frames, frequency, rate = 44100) {
  const samples = new Float32Array(frames);
  let sum = 0;
  for (let n = 0; n < frames; n++) {
    samples[n] = 0.5 * Math.sin((2 * Math.PI * frequency * n) / rate);
    sum += samples[n];
  }
  for (let n = 0; n < frames; n++) samples[n] -= sum / frames;
  return samples;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

// A copy of the samples with one of them replaced.
function withSample(samples, index, value) {
  const copy = Float32Array.from(samples);
  copy[index] = value;
  return copy;
}

test('argument errors are TypeErrors thrown at once', () => {
  const separator = new AudioSeparator();
  const cases = [
    [() => separator.processDemucs({ mono: new Float32Array(4) }), 'Expected at least 2 arguments: audioData, modelPath'],
    [() => separator.processMDXVocals(5, 'x'), "First argument must be an audio object with 'mono' or 'left'/'right' properties"],
    [() => separator.processDemucs({}, 5), 'Second argument must be a model path string'],
    [() => separator.warmupModel('demucs'), 'Expected 2 arguments: modelType, modelPath'],
    [() => separator.warmupModel('demucs', 3), 'Both modelType and modelPath must be strings'],
    [() => separator.loadModel('demucs', 'x'), 'Expected 3 arguments: modelType, modelPath, device'],
    [() => separator.loadModel('demucs', 'x', 1), 'All arguments must be strings: modelType, modelPath, device'],
    [() => separator.clearModel(), 'Model path must be provided as a string'],
    [() => separator.isModelLoaded(5), 'Model path must be provided as a string'],
    [() => separator.onLog('x'), 'Expected a function as the first argument'],
    [() => separator.setLogLevel(2), 'Expected a string log level as the first argument'],
    [() => separator.setLogLevel('info'), 'Invalid log level. Valid levels: TRACE, DEBUG, INFO, WARNING, ERROR, CRITICAL'],
    [() => separator.enableConsoleLogging(1), 'Expected a boolean as the first argument'],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
  assert.throws(() => AudioSeparator(), { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" });
  assert.throws(() => separator.loadModel('foo', 'x', 'cpu'), { name: 'Error', message: 'Model type not supported: foo' });
  assert.throws(() => separator.warmupModel('foo', 'x'), { message: 'Model type not supported: foo' });
  assert.throws(() => separator.loadModel('demucs', model('missing'), 'cpu'), {
    message: `Model load failed: Model file not found: ${model('missing')}`,
  });
  assert.deepStrictEqual(platformInfo, { platform: 'linux', demucsBackend: 'onnx', mdxBackend: 'onnx' });
  assert.strictEqual(separator.cleanupMemory(), undefined);
  assert.strictEqual(Object.keys(AudioSeparator.prototype).length, 0);  // the methods are not enumerable
});

test('the cache as getCacheStatus, clearModel and isModelLoaded see it', () => {
  const separator = new AudioSeparator();
  separator.clearModelCache();
  assert.deepStrictEqual(separator.getCacheStatus(), {
    demucsCachedModels: 0, demucsModelPaths: [], cachedModels: [], activeProcesses: 0,
  });
  assert.deepStrictEqual(separator.loadModel('demucs', model('demucs_mask'), 'cpu'), {
    loaded: true, modelType: 'demucs', device: 'cpu', cached: true,
  });
  assert.strictEqual(separator.loadModel('mdxInstrumental', model('mdx_instrumental_gain0'), 'cpu').cached, true);
  const status = separator.getCacheStatus();
  assert.strictEqual(status.demucsCachedModels, 1);
  assert.deepStrictEqual(status.demucsModelPaths, [`${model('demucs_mask')}_cpu`]);
  assert.deepStrictEqual(status.cachedModels.map((entry) => entry.path).sort(),
    [model('demucs_mask'), model('mdx_instrumental_gain0')].sort());
  assert.strictEqual(status.cachedModels[0].inUse, false);
  assert.strictEqual(separator.isModelLoaded(''), true);
  assert.strictEqual(separator.isModelLoaded(`${model('demucs_mask')}x`), false);
  assert.strictEqual(separator.clearModel(model('mdx_other')), false);
  assert.strictEqual(separator.clearModel(model('demucs_mask')), true);
  assert.strictEqual(separator.clearModel(model('demucs_mask')), false);
  // A warm-up whose trial run fails is reported; the model stays cached.
  assert.throws(() => separator.warmupModel('mdxVocals', model('mdx_rank2_output'), { device: 'directml:0' }), {
    message: 'Warmup failed: MDX output has shape [4, 3072], expected [1, 4, 3072, 256]',
  });
  assert.strictEqual(separator.isModelLoaded(model('mdx_rank2_output')), true);
  assert.strictEqual(separator.clearModel(''), true);
  assert.strictEqual(separator.getCacheStatus().cachedModels.length, 0);
  const devices = separator.getAvailableDevices();
  assert.deepStrictEqual(devices.at(-1), {
    id: 'auto', name: 'Automatic (Best Available)', type: 'Unknown', isAvailable: true, memoryTotal: null, memoryAvailable: null,
  });
});

test('a model loading in another thread holds up neither the status, another model nor a second load of it', async () => {
  const separator = new AudioSeparator();
  separator.clearModelCache();
  // The network's load folds a large constant product: about a second or two of loading.
  const slow = model('demucs_mask_slow_load');
  const loadLine = `Loading new model into cache: ${slow} device: cpu`;
  const lines = [];
  let loadStarted;
  const started = new Promise((resolve) => { loadStarted = resolve; });
  separator.setLogLevel('INFO');
  separator.onLog((level, text) => {
    lines.push(text.trim());
    if (text.trim() === loadLine) loadStarted();
  });
  const done = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const { AudioSeparator } = require(workerData.addon);
    new AudioSeparator().loadModel('demucs', workerData.model, 'cpu');
    Atomics.store(workerData.done, 0, 1);
    parentPort.postMessage('loaded');
  `, { eval: true, workerData: { addon: addonPath, model: slow, done } });
  const finished = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await started;
  assert.deepStrictEqual(separator.getCacheStatus().cachedModels, []);
  assert.strictEqual(separator.loadModel('demucs', model('demucs_mask'), 'cpu').loaded, true);
  assert.strictEqual(Atomics.load(done, 0), 0, 'the other thread was still loading');
  // The same model waits for that load and shares it: one load in all.
  assert.strictEqual(separator.loadModel('demucs', slow, 'cpu').loaded, true);
  await finished;
  await settle();
  assert.strictEqual(lines.filter((line) => line === loadLine).length, 1);
  assert.strictEqual(separator.getCacheStatus().cachedModels.length, 2);

  // A model path that is no regular file is refused at once: nothing ever writes this FIFO.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stemworks-fifo-'));
  try {
    const fifo = path.join(folder, 'model.onnx');
    execFileSync('mkfifo', [fifo]);
    assert.throws(() => separator.loadModel('demucs', fifo, 'cpu'), {
      message: `Model load failed: Model file is not a regular file: ${fifo}`,
    });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  separator.removeLogListener();
  separator.clearModelCache();
});

test('separations resolve with named stems and reject with the texts of their failures', async () => {
  const separator = new AudioSeparator();
  const left = tone(30000, 220);
  const right = tone(30000, 330);
  const reports = [];
  const result = await separator.processDemucs({ left, right }, model('demucs_mask'), {
    device: 'cpu',
    onProgress: (progress, speed, name, device) => reports.push([progress, name, device]),
  });
  assert.deepStrictEqual(Object.keys(result.stems), ['drums', 'bass', 'other', 'vocals']);
  assert.strictEqual(result.sampleRate, 44100);
  assert.strictEqual(result.channels, 2);
  assert.deepStrictEqual(result.device, { requested: 'cpu', name: 'CPU', type: 'CPU' });
  assert.strictEqual('fallback' in result, false);
  for (const [name, gain] of Object.entries(gains)) {
    const [l, r] = result.stems[name];
    assert.ok(l instanceof Float32Array && l.length === 30000);
    for (const n of [0, 12345, 29999]) {
      assert.ok(Math.abs(l[n] - gain * left[n]) < 1e-5, `${name} left ${n}`);
      assert.ok(Math.abs(r[n] - gain * right[n]) < 1e-5, `${name} right ${n}`);
    }
  }
  await settle();
  assert.ok(reports.length >= 1);
  assert.deepStrictEqual(reports.at(-1).slice(1), ['Demucs', 'CPU']);

  const fast = await separator.processDemucsFast({ mono: tone(20000, 220, 22050) }, model('demucs_mask'), {
    onProgress: () => { throw new Error('listener failure'); },
  });
  assert.ok(fast.stems.vocals instanceof Float32Array);
  assert.strictEqual(fast.sampleRate, 22050);
  assert.strictEqual(fast.device.requested, 'auto');

  const rejections = [
    [separator.processDemucs({ mono: left }, model('demucs_mask')), 'Processing error: Input channel data is missing'],
    [separator.processDemucsFast({ left, right }, model('demucs_mask')), 'Processing error: Input channel data is missing'],
    [separator.processDemucsFast({ mono: new Float32Array(0) }, model('demucs_mask')), 'Processing error: Input channel data is missing'],
    [separator.processDemucs({ mono: new Int16Array(4) }, model('demucs_mask')),
      "Audio object must have 'mono' or 'left'/'right' properties with Float32Array values"],
    [separator.processDemucs({ left, right: new Float32Array(999) }, model('demucs_mask'), { device: 'gpu' }),
      'Left and right channels must have the same length'],
    [separator.processDemucs({ left, right }, model('demucs_mask'), { device: 'directml' }),
      "Invalid device option. Valid options: 'auto', 'cpu', 'directml:N' (where N is GPU index)"],
    [separator.processMDXInstrumental({ left, right }, model('missing')), `Processing error: Model file not found: ${model('missing')}`],
    // Non-finite audio in, or a network that gives NaN, fails instead of resolving with NaN stems.
    [separator.processDemucs({ left: withSample(left, 777, NaN), right }, model('demucs_mask')),
      'Processing error: Input audio holds NaN or infinite samples'],
    [separator.processMDXInstrumental({ left, right: withSample(right, 5, -Infinity) }, model('mdx_instrumental_gain0')),
      'Processing error: Input audio holds NaN or infinite samples'],
    [separator.processDemucs({ left: left.map(() => 3e38), right: right.map(() => 3e38) }, model('demucs_mask')),
      'Processing error: Input audio is too loud to separate: its level overflows 32-bit floats'],
    [separator.processDemucs({ left, right }, model('demucs_mask_nan')), 'Processing error: Model output holds NaN or infinite values'],
  ];
  const outcomes = await Promise.all(rejections.map(([promise]) => promise.then(() => null, (error) => error)));
  rejections.forEach(([, message], index) => {
    const error = outcomes[index];
    assert.ok(error instanceof Error && error.constructor === Error, message);
    assert.strictEqual(error.message, message);
    assert.strictEqual('code' in error, false);
  });
});

test('a left channel that the right one\'s getter transfers away is refused, never read', async () => {
  // A minute of audio and more: a view of the left taken before the right's getter ran would be read
  // later from memory that belongs to the array the transfer made. Each read of `right` hands the
  // left's buffer away and puts a new left in its place, so that a second read of `left` finds one.
  const frames = 1000000;
  const separator = new AudioSeparator();
  const kept = [];
  const audio = () => {
    let left = new Float32Array(frames).fill(0.1);
    const right = new Float32Array(frames).fill(0.2);
    return {
      get left() { return left; },
      get right() {
        kept.push(structuredClone(left, { transfer: [left.buffer] }));
        left = new Float32Array(frames).fill(-0.3);
        return right;
      },
    };
  };
  const methods = [['processDemucs', 'demucs_mask'], ['processDemucsFast', 'demucs_mask'],
    ['processMDXVocals', 'mdx_vocals_gain0'], ['processMDXInstrumental', 'mdx_instrumental_gain0']];
  for (const [method, network] of methods) {
    await assert.rejects(separator[method](audio(), model(network), { device: 'cpu' }),
      (error) => error.constructor === Error && error.message === 'Left and right channels must have the same length', method);
  }
  assert.ok(kept.length >= methods.length && kept.every((array) => array.length === frames));
});

test('the processor fallback of a vocals request', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stemworks-'));
  try {
    fs.mkdirSync(path.join(folder, 'vocals'));
    fs.copyFileSync(model('mdx_vocals_gain0'), path.join(folder, 'vocals', 'mdx_vocals.onnx'));
    fs.copyFileSync(model('mdx_instrumental_gain0'), path.join(folder, 'vocals', 'mdx_instrumental.onnx'));
    const separator = new AudioSeparator();
    const left = tone(20000, 220);
    const result = await separator.processMDXVocals({ left, right: tone(20000, 330) },
      path.join(folder, 'vocals', 'mdx_vocals.onnx'), { device: 'cpu' });
    assert.deepStrictEqual(result.fallback, {
      occurred: true, reason: 'CPU-only environment detected; vocals model requires too much memory',
      originalModel: 'mdxVocals', actualModel: 'mdxInstrumental',
    });
    assert.deepStrictEqual(Object.keys(result.stems), ['instrumental', 'vocals']);
    assert.ok(Math.abs(result.stems.vocals[0][777] - left[777]) < 1e-6);
    assert.strictEqual(result.stems.instrumental[1][777], 0);
    separator.clearModelCache();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('an hour of audio separates within 2 GiB besides its input and its stems', async () => {
  // Under a sanitizer, which checks the memory's use and not its amount, ten minutes: the hour took
  // minutes there.
  const seconds = process.env.TSO_SANITIZE ? 600 : 3600;
  const child = fork(path.join(__dirname, 'long_track_child.js'), {
    // Few malloc arenas: each thread that starts after the cap is set would otherwise reserve 64 MiB
    // of address space, which the cap counts although nothing is used.
    env: {
      ...process.env,
      STEMWORKS: addonPath,
      MODEL: model('demucs_mask'),
      MALLOC_ARENA_MAX: '2',
      SECONDS: String(seconds),
    },
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  });
  const next = () => new Promise((resolve, reject) => {
    child.once('message', resolve);
    child.once('exit', (code, signal) => reject(new Error(`child ended: ${code} ${signal}`)));
  });
  try {
    assert.strictEqual(await next(), 'loaded');
    const inputBytes = seconds * 22050 * 4;
    // Without sanitizers (which reserve vast address space), a cap keeps a fault from taking the
    // machine's memory: the child's reservations so far, its input and stems, and the 2 GiB.
    if (!process.env.TSO_SANITIZE) {
      const reserved = Number(/VmPeak:\s+(\d+)/.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) * 1024;
      const cap = reserved + 5 * inputBytes + 2 * 2 ** 30;
      execFileSync('prlimit', ['--pid', String(child.pid), `--as=${cap}`]);
    }
    child.send('go');
    const report = await next();
    assert.strictEqual(report.frames, seconds * 22050);
    for (const difference of report.check) assert.ok(difference < 1e-5, String(difference));
    // The peak before held the input; past it, the four stems are the output block and the rest is
    // the separation's (the input's copy included).
    const beside = report.peak * 1024 - report.before * 1024 - 4 * inputBytes;
    assert.ok(beside < 2 * 2 ** 30, `${(beside / 2 ** 20).toFixed(0)} MiB beside the blocks`);
  } finally {
    child.kill();
  }
});

test('cancel ends the separations started before it, not those after', async () => {
  const separator = new AudioSeparator();
  const audio = { left: tone(441000, 220), right: tone(441000, 330) };
  const first = separator.processDemucs(audio, model('demucs_mask'), { device: 'cpu' });
  const second = separator.processDemucs(audio, model('demucs_mask'), { device: 'cpu' });
  separator.cancel();
  const third = separator.processDemucs(audio, model('demucs_mask'), { device: 'cpu' });
  const outcomes = await Promise.all([first, second].map((promise) => promise.then(() => null, (error) => error)));
  for (const error of outcomes) {
    assert.strictEqual(error?.message, 'Cancelled');
    assert.strictEqual(error.code, 'CANCELLED');
  }
  assert.deepStrictEqual(Object.keys((await third).stems), ['drums', 'bass', 'other', 'vocals']);
});

test('log listeners: levels, the console switch and listeners of two instances', async () => {
  const a = new AudioSeparator();
  const b = new AudioSeparator();
  const linesOf = (separator) => {
    const lines = [];
    separator.onLog((level, text) => {
      lines.push([level, text.trim()]);
      if (level === 'ERROR') throw new Error('listener failure');
    });
    return lines;
  };
  const first = linesOf(a);
  a.setLogLevel('INFO');
  a.testLog();
  await settle();
  assert.deepStrictEqual(first.map(([level]) => level), ['INFO', 'WARNING', 'ERROR', 'CRITICAL']);
  assert.deepStrictEqual(first[0], ['INFO', 'This is an INFO message from Node.js']);
  a.setLogLevel('TRACE');
  a.testLog();
  await settle();
  assert.strictEqual(first.length, 10);

  a.enableConsoleLogging(false);
  a.testLog();
  await settle();
  assert.strictEqual(first.length, 10);
  a.enableConsoleLogging(true);

  // The later listener takes the slot; the earlier instance's removal leaves it there.
  const second = linesOf(b);
  b.setLogLevel('WARNING');
  a.testLog();
  a.removeLogListener();
  a.testLog();
  await settle();
  assert.strictEqual(first.length, 10);
  assert.strictEqual(second.length, 6);
  b.removeLogListener();
  b.testLog();
  await settle();
  assert.strictEqual(second.length, 6);
  b.setLogLevel('INFO');
});

test('a worker thread whose environment ends leaves the main thread working', async () => {
  const separator = new AudioSeparator();
  const lines = [];
  separator.onLog((level, text) => lines.push(text));
  const audio = { left: tone(200000, 220), right: tone(200000, 330) };
  const running = separator.processDemucs(audio, model('demucs_mask'), { device: 'cpu' });
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const { AudioSeparator } = require(workerData.addon);
    const separator = new AudioSeparator();
    separator.loadModel('mdxInstrumental', workerData.model, 'cpu');
    parentPort.postMessage(separator.getCacheStatus().cachedModels.length);
    setInterval(() => {}, 1000);
  `, { eval: true, workerData: { addon: addonPath, model: model('mdx_instrumental_gain0') } });
  const cached = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.ok(cached >= 1);
  await worker.terminate();

  // Neither the flag, the listener nor the cache of this thread went with the worker's environment.
  const result = await running;
  assert.strictEqual(result.stems.vocals[0].length, 200000);
  assert.notStrictEqual(separator.getCacheStatus(), undefined);
  assert.strictEqual(separator.isModelLoaded(model('demucs_mask')), true);
  assert.strictEqual(separator.isModelLoaded(model('mdx_instrumental_gain0')), true);
  lines.length = 0;
  separator.setLogLevel('INFO');
  separator.testLog();
  await settle();
  assert.strictEqual(lines.length, 4);
  separator.removeLogListener();
  separator.clearModelCache();
});
