'use strict';
// tessaro-inference against the real analysis program: exports, argument errors, fingerprints and
// views of files and samples, job failures, a killed program and paths that need escaping.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const outDir = process.env.TSO_OUT_DIR;
const inference = require(path.join(outDir, 'tessaro-inference.node'));

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-inference-'));
process.env.TSO_LOG_FILE = path.join(folder, 'worker.log');
process.env.TSO_SENTRY_DSN = '';
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

let sessions = 0;
function newWorker(options = {}) {
  return new inference.Worker({
    workerBinary: path.join(outDir, inference.workerBinaryName),
    sessionId: `t${process.pid}-${sessions++}`,
    modelsDir: path.join(folder, 'models'),
    ...options,
  });
}

// A short WAV file with the plain 44-byte header, made by the ffmpeg program.
function wav(name, seconds = 0.5, extra = []) {
  const file = path.join(folder, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    '-ac', '2', '-c:a', 'pcm_s16le', '-bitexact', '-map_metadata', '-1', ...extra, file]);
  return file;
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The canonical 16-bit stereo WAV image of float samples, as the fingerprint hashes it.
function wavImage(left, right, rate) {
  const frames = left.length;
  const image = Buffer.alloc(44 + 4 * frames);
  image.write('RIFF', 0);
  image.writeUInt32LE(36 + 4 * frames, 4);
  image.write('WAVEfmt ', 8);
  image.writeUInt32LE(16, 16);
  image.writeUInt16LE(1, 20);
  image.writeUInt16LE(2, 22);
  image.writeUInt32LE(rate, 24);
  image.writeUInt32LE(rate * 4, 28);
  image.writeUInt16LE(4, 32);
  image.writeUInt16LE(16, 34);
  image.write('data', 36);
  image.writeUInt32LE(4 * frames, 40);
  const pcm = (x) => {
    const scaled = Math.fround(Math.fround(x) * 32768);
    let rounded = Math.round(scaled);
    if (Math.abs(scaled % 1) === 0.5) rounded = 2 * Math.round(scaled / 2);  // ties to even
    return Math.max(-32768, Math.min(32767, Number.isNaN(scaled) ? -32768 : rounded));
  };
  for (let i = 0; i < frames; i++) {
    image.writeInt16LE(pcm(left[i]), 44 + 4 * i);
    image.writeInt16LE(pcm(right[i]), 46 + 4 * i);
  }
  return image;
}

test('exports and argument errors', () => {
  assert.strictEqual(inference.workerBinaryName, 'Tessaro Analyzer');
  assert.deepStrictEqual(inference.modules, ['beatgrid', 'key', 'phrases', 'vocals', 'fingerprint', 'audioview', 'tags']);
  assert.deepStrictEqual(inference.computeDevices, ['auto']);
  assert.deepStrictEqual(Object.getOwnPropertyNames(inference.Worker.prototype).sort(),
    ['analyze', 'cancel', 'constructor', 'getPid', 'isAlive', 'loadAudio', 'ping', 'releaseMemory', 'setUser', 'shutdown']);
  assert.throws(() => inference.Worker({}), TypeError);
  for (const options of [undefined, null, 'x', 3]) {
    assert.throws(() => new inference.Worker(options), { name: 'TypeError', message: 'Expected options object' });
  }
  assert.throws(() => new inference.Worker({ workerBinary: 42 }), TypeError);
  assert.throws(() => new inference.Worker({ workerBinary: undefined }), TypeError);
  assert.throws(() => new inference.Worker({ laneConcurrency: '2' }), TypeError);
  assert.throws(() => new inference.Worker({ pingTimeoutMs: '5000' }), TypeError);
  assert.throws(() => new inference.Worker({ laneConcurrencyByModule: { key: '2' } }), TypeError);
  assert.throws(() => new inference.Worker({}), { message: /^Failed to spawn worker: / });
  assert.throws(() => new inference.Worker({ workerBinary: path.join(folder, 'missing') }), { message: /^Failed to spawn worker: CreateProcess failed: / });
  assert.throws(() => newWorker({ sessionId: 'a/b' }), { message: /^Failed to spawn worker: CreateNamedPipe failed: / });
  // A program that ends before it connects: exit code 1 from its own argument check.
  assert.throws(() => newWorker({ watchdogTimeoutMs: 1000, workerBinary: '/bin/false' }),
    { message: 'Failed to spawn worker: Worker crashed before connecting (exit code 1)' });

  const worker = newWorker();
  try {
    assert.strictEqual(worker.isAlive(), true);
    assert.ok(worker.getPid() > 0);
    for (const audio of [undefined, 3, ['/x.wav'], null]) {
      assert.throws(() => worker.analyze(audio), { name: 'TypeError', message: 'Expected audioPath string or { samples, sampleRate }' });
    }
    for (const audio of [{ samples: new Int16Array(4), sampleRate: 44100 }, { samples: [0, 0], sampleRate: 44100 }, { samples: new Float32Array(2) }]) {
      assert.throws(() => worker.analyze(audio), { message: 'Expected { samples: Float32Array, sampleRate, channels? }' });
    }
    for (const audio of [{ samples: new Float32Array(3), sampleRate: 44100, channels: 2 }, { samples: new Float32Array(2), sampleRate: 0 },
      { samples: new Float32Array(0), sampleRate: 44100 }, { samples: new Float32Array(2), sampleRate: 44100, channels: 0 }]) {
      assert.throws(() => worker.analyze(audio), { message: 'Invalid samples/sampleRate/channels' });
    }
  } finally {
    worker.shutdown();
  }
});

test('fingerprints equal the SHA-256 of the WAV bytes, for files and for samples', async () => {
  const worker = newWorker();
  try {
    const file = wav('tone.wav');
    const quoted = path.join(folder, 'a "quoted" \\ name.wav');
    fs.copyFileSync(file, quoted);
    for (const [input, method] of [[file, 'analyze'], [quoted, 'loadAudio']]) {
      const progress = [];
      const results = [];
      const promise = worker[method](input, ['fingerprint'], {
        onResult: (module, text) => results.push([module, text]),
        onProgress: (module, percent) => progress.push([module, percent]),
      });
      assert.strictEqual(typeof promise.jobId, 'number');
      const resolved = await promise;
      const parsed = JSON.parse(resolved.fingerprint);
      assert.strictEqual(parsed.sha256, sha256(fs.readFileSync(input)));
      assert.strictEqual(parsed.wavBytes, fs.statSync(input).size);
      assert.strictEqual(parsed.sampleRate, 44100);
      assert.deepStrictEqual(results, [['fingerprint', resolved.fingerprint]]);
      // Progress has its own queue to the JavaScript thread, so it may trail the settlement.
      for (let i = 0; i < 100 && !progress.some(([name, percent]) => name === 'job' && percent === 100); i++) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.deepStrictEqual(progress.filter(([name]) => name === 'fingerprint'), [['fingerprint', 0], ['fingerprint', 10], ['fingerprint', 100]]);
      assert.deepStrictEqual(progress.at(-1), ['job', 100]);
    }

    // Samples (at 44100 Hz, which the module analyses, so nothing is resampled): mono is hashed as
    // two equal channels; three channels fold to two first.
    const frames = 3000;
    const mono = new Float32Array(frames).map((_, i) => Math.sin(i / 10) * 0.7);
    const monoResult = JSON.parse((await worker.analyze({ samples: mono, sampleRate: 44100 }, ['fingerprint'])).fingerprint);
    assert.strictEqual(monoResult.sha256, sha256(wavImage(mono, mono, 44100)));
    assert.strictEqual(monoResult.channels, 1);
    const three = new Float32Array(frames * 3).map((_, i) => ((i * 7919) % 1000) / 1000 - 0.5);
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = Math.fround(Math.fround(three[3 * i] + three[3 * i + 2]) / 2);
      right[i] = three[3 * i + 1];
    }
    const folded = JSON.parse((await worker.analyze({ samples: three, sampleRate: 44100, channels: 3 }, ['fingerprint'])).fingerprint);
    assert.strictEqual(folded.sha256, sha256(wavImage(left, right, 44100)));
    assert.strictEqual(folded.channels, 2);
  } finally {
    worker.shutdown();
  }
});

test('views arrive as typed arrays with the display gain', async () => {
  const worker = newWorker();
  try {
    for (const [peak, gain] of [[0.5, 2], [0.001, 16], [1, 1.00000001], [0, 16]]) {
      const samples = new Float32Array(2 * 2048);
      samples[10] = peak;
      samples[11] = -peak / 2;
      let views;
      const result = await worker.analyze({ samples, sampleRate: 44100, channels: 2 }, ['audioview'],
        (module, text, arrays) => { views = arrays; });
      const parsed = JSON.parse(result.audioview);
      assert.strictEqual(parsed.autoGain, gain);
      assert.strictEqual(parsed.audioViewLength, 8 * 8);
      assert.strictEqual(parsed.compressedViewLength, 1 + 2 * 4);
      assert.ok(views.audioView instanceof Float32Array);
      assert.ok(views.compressedAudioView instanceof Uint16Array);
      assert.strictEqual(views.audioView.length, 64);
      assert.strictEqual(views.compressedAudioView.length, 9);
      assert.strictEqual(views.compressedAudioView[0], 0xffff);
      assert.strictEqual(views.audioView[3], Math.fround(peak));  // the first block's peak
    }
  } finally {
    worker.shutdown();
  }
});

test('samples that a getter of sampleRate or channels transfers away are refused, never read', async () => {
  // 100 s of audio: a view taken before the getter ran would be read from memory the caller no
  // longer has (or that now belongs to another array).
  const frames = 4410000;
  const kept = [];
  const worker = newWorker();
  try {
    for (const property of ['sampleRate', 'channels']) {
      const samples = new Float32Array(frames).fill(0.5);
      const audio = { samples, sampleRate: 44100, channels: 1 };
      const value = audio[property];
      Object.defineProperty(audio, property, { get() {
        kept.push(structuredClone(samples, { transfer: [samples.buffer] }));
        return value;
      } });
      assert.throws(() => worker.analyze(audio, ['audioview']),
        { name: 'TypeError', message: 'Invalid samples/sampleRate/channels' }, property);
    }
    assert.ok(kept.every((array) => array.length === frames && array[frames - 1] === 0.5));
    // The refused calls left the Worker as it was: intact samples still give their own views.
    let views;
    await worker.analyze({ samples: new Float32Array(4096).fill(0.5), sampleRate: 44100 }, ['audioview'],
      (module, text, arrays) => { views = arrays; });
    assert.strictEqual(views.audioView[3], 0.5);
  } finally {
    worker.shutdown();
  }
});

test('the Vesk features of a click track through the program', async () => {
  const worker = newWorker();
  try {
    // 20 s of 128 BPM clicks over a tone, as an MP3 the program decodes itself.
    const file = path.join(folder, 'clicks.mp3');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
      'aevalsrc=0.2*sin(2*PI*330*t)+0.7*exp(-60*mod(t\\,0.46875))*sin(2*PI*1800*t):s=44100:d=20',
      '-c:a', 'libmp3lame', '-b:a', '192k', file]);
    const results = await worker.analyze(file, ['veskfeatures', 'veskfeatures-energy']);
    const keys = ['tempo', 'downbeatTime', 'keyResults', 'energySegments', 'cuePointStartBeat', 'cuePointData',
      'durationInSeconds'];
    for (const name of ['veskfeatures', 'veskfeatures-energy']) {
      const vesk = JSON.parse(results[name]);
      assert.deepStrictEqual(Object.keys(vesk), keys, name);
      assert.ok(Math.abs(vesk.tempo - 128) < 0.5, `${name}: ${vesk.tempo}`);
      assert.strictEqual(vesk.keyResults.length, 352);
      assert.ok(Math.abs(vesk.durationInSeconds - 20) < 0.1, `${name}: ${vesk.durationInSeconds}`);
      assert.strictEqual(Buffer.from(vesk.cuePointData, 'base64').length % 4, 2);
    }
    assert.deepStrictEqual(JSON.parse(results.veskfeatures).energySegments, []);
    assert.ok(JSON.parse(results['veskfeatures-energy']).energySegments.length > 0);
  } finally {
    worker.shutdown();
  }
});

test('tags of a tagged file, and of samples, through the program', async () => {
  const worker = newWorker();
  try {
    const file = path.join(folder, 'tagged.mp3');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=0.5',
      '-id3v2_version', '4', '-metadata', 'title=Road Test', '-metadata', 'TBPM=126', '-metadata', 'TKEY=8A',
      '-metadata', 'date=2020-05-06', file]);
    const tags = JSON.parse((await worker.analyze(file, ['tags'])).tags);
    assert.strictEqual(tags.title, 'Road Test');
    assert.strictEqual(tags.tagBpm, '126');
    assert.strictEqual(tags.tagKey, '8A');
    assert.strictEqual(tags.date, '2020-05-06');
    assert.strictEqual(tags.year, '2020');
    assert.match(tags.codec, /^mp3/);
    assert.strictEqual(tags.sampleRate, 44100);
    // Samples reach the program through shared memory: there is no file whose tags could be read.
    const samples = await worker.analyze({ samples: new Float32Array(4410), sampleRate: 44100 }, ['tags']);
    assert.deepStrictEqual(JSON.parse(samples.tags), { error: 'tags: no file path (in-memory/streaming source)' });
  } finally {
    worker.shutdown();
  }
});

test('job failures reject with their code and module', async () => {
  const worker = newWorker();
  try {
    const file = wav('fail.wav', 0.2);
    await assert.rejects(worker.analyze(file, ['fingerprint', 'key']),
      { code: 'MODEL_LOAD_FAILED', module: 'key', message: /^MODEL_LOAD_FAILED: key: key model not found in / });
    await assert.rejects(worker.analyze(path.join(folder, 'missing.flac'), ['fingerprint']),
      { code: 'FILE_NOT_FOUND', module: 'fingerprint' });
    // Without a list, a job with results resolves (vocals answers without a model with an error
    // object, tags reads the file); one where every module it names failed rejects.
    const some = await worker.analyze(file);
    assert.deepStrictEqual(Object.keys(some).sort(), ['audioview', 'fingerprint', 'tags', 'veskfeatures', 'veskfeatures-energy', 'vocals']);
    await assert.rejects(worker.analyze(path.join(folder, 'missing.flac'), ['fingerprint', 'audioview']),
      { message: /^audio load failed: FILE_NOT_FOUND: / });
    // Tags answers a missing file with its error object, so that job resolves.
    const missing = await worker.analyze(path.join(folder, 'missing.flac'));
    assert.deepStrictEqual(Object.keys(missing), ['tags']);
    assert.match(JSON.parse(missing.tags).error, /^tags: failed to open \(No such file or directory\): .*missing\.flac$/);
    const long = { samples: new Float32Array(3600 * 8000 + 1), sampleRate: 8000 };
    const refused = worker.analyze(long, ['fingerprint']);
    assert.strictEqual(refused.jobId, undefined);
    await assert.rejects(refused, { code: 'AUDIO_TOO_LONG', message: 'AUDIO_TOO_LONG: Audio too long for shmlink transport (60 min > 60 min)' });
    // Exactly an hour is accepted and reaches the program, whose tags module has no file to read.
    long.samples = long.samples.subarray(0, 3600 * 8000);
    const hour = await worker.analyze(long, ['tags']);
    assert.deepStrictEqual(JSON.parse(hour.tags), { error: 'tags: no file path (in-memory/streaming source)' });
  } finally {
    worker.shutdown();
  }
});

test('absurd sample rates are refused at once, from samples and from files', async () => {
  const worker = newWorker();
  try {
    const samples = new Float32Array(4096).fill(0.1);
    for (const sampleRate of [1, 7999, 384001, 1e9]) {
      assert.throws(() => worker.analyze({ samples, sampleRate }, ['fingerprint']),
        { name: 'RangeError', message: 'sampleRate out of range (8000..384000)' }, `${sampleRate}`);
    }
    for (const sampleRate of [8000, 384000]) {
      const result = JSON.parse((await worker.analyze({ samples, sampleRate }, ['fingerprint'])).fingerprint);
      assert.strictEqual(result.sampleRate, 44100, `${sampleRate}`);
    }
    // A WAV header declaring 1 GHz over a few samples: refused before anything is converted.
    for (const declared of [1e9, 4000]) {
      const file = path.join(folder, `rate-${declared}.wav`);
      const image = wavImage(new Float32Array(4410).fill(0.2), new Float32Array(4410).fill(-0.2), 44100);
      image.writeUInt32LE(declared, 24);
      image.writeUInt32LE(declared * 4 % 2 ** 32, 28);
      fs.writeFileSync(file, image);
      const started = Date.now();
      await assert.rejects(worker.analyze(file, ['fingerprint', 'audioview']), {
        code: 'DECODE_FAILED',
        message: `audio load failed: DECODE_FAILED: Decoding failed: the file declares a sample rate of ${declared} Hz, ` +
          `outside the 8000 to 384000 Hz that can be read: ${file}`,
      });
      assert.ok(Date.now() - started < 3000, `refused after ${Date.now() - started} ms`);
    }
  } finally {
    worker.shutdown();
  }
});

test('a killed program fails its open jobs, then refuses new ones', async () => {
  const worker = newWorker();
  const long = wav('long.wav', 20);
  const open = worker.analyze(long, ['fingerprint', 'audioview']);
  process.kill(worker.getPid(), 'SIGKILL');
  await assert.rejects(open, { code: 'WORKER_CRASHED', message: 'WORKER_CRASHED: Worker process died during analysis (signal 9)' });
  assert.strictEqual(worker.isAlive(), false);
  const pid = worker.getPid();
  assert.ok(pid > 0);
  const late = worker.analyze(long, ['fingerprint']);
  assert.strictEqual(typeof late.jobId, 'number');
  await assert.rejects(late, { code: 'WORKER_NOT_RUNNING', message: 'WORKER_NOT_RUNNING: Failed to send job to worker (worker not running)' });
  worker.ping();
  worker.setUser('x');
  worker.cancel();
  assert.strictEqual(worker.getPid(), pid);
});

// A second process holds the program's end of the pipe, as a child that inherited it would, so the
// program's death does not end the channel: the death itself fails the jobs, naming the signal.
test('a killed program fails its open jobs with its signal while its channel stays open', async () => {
  const worker = newWorker();
  const pid = worker.getPid();
  const { LD_PRELOAD, ...plain } = process.env;
  const holder = spawn('/usr/bin/python3', [path.join(__dirname, 'hold_program_sockets.py'), String(pid)],
    { env: plain, stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    const held = await new Promise((resolve, reject) => {
      holder.stdout.once('data', (chunk) => resolve(String(chunk)));
      holder.once('exit', (code) => reject(new Error(`the holder ended with ${code}`)));
    });
    assert.match(held, /^held [1-9]/);
    const open = worker.analyze(wav('held.wav', 20), ['fingerprint', 'audioview']);
    process.kill(pid, 'SIGKILL');
    await assert.rejects(open, { code: 'WORKER_CRASHED', message: 'WORKER_CRASHED: Worker process died during analysis (signal 9)' });
    assert.strictEqual(worker.isAlive(), false);
  } finally {
    holder.stdin.end();
  }
});

test('shutdown ends the program, concurrent jobs each settle', async () => {
  const worker = newWorker({ laneConcurrency: 2 });
  const file = wav('many.wav', 0.3);
  const jobs = [];
  for (let i = 0; i < 6; i++) jobs.push(worker.analyze(file, i % 2 ? ['fingerprint'] : ['audioview', 'fingerprint']));
  const settled = await Promise.all(jobs);
  assert.strictEqual(new Set(settled.map((r) => JSON.parse(r.fingerprint).sha256)).size, 1);
  worker.setUser('someone@example.com');
  worker.releaseMemory();
  worker.cancel(12345);
  worker.shutdown();
  for (let i = 0; i < 100 && worker.isAlive(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.strictEqual(worker.isAlive(), false);
});

test('a collected Worker and one alive at exit both end their program', async () => {
  const script = `
    const path = require('node:path');
    const inference = require(${JSON.stringify(path.join(outDir, 'tessaro-inference.node'))});
    const make = (id) => new inference.Worker({ workerBinary: path.join(${JSON.stringify(outDir)}, inference.workerBinaryName), sessionId: id });
    let collected = make('gc' + process.pid);
    const first = collected.getPid();
    collected.analyze(${JSON.stringify(wav('gc.wav', 5))}, ['fingerprint']);  // left open
    collected = null;
    global.gc();
    setTimeout(() => {
      global.gc();
      let gone = false;
      try { process.kill(first, 0); } catch { gone = true; }
      const alive = make('exit' + process.pid);
      // A pipe's write is asynchronous: the exit waits for it, else the line may never reach the test.
      process.stdout.write(JSON.stringify({ first, gone, second: alive.getPid() }) + '\\n', () => process.exit(0));
    }, 300);`;
  const output = execFileSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', env: process.env });
  const result = JSON.parse(output.trim().split('\n').filter((line) => line.startsWith('{')).at(-1));
  assert.strictEqual(result.gone, true, 'the collected Worker\'s program still runs');
  // The program of a Worker still alive when its process exits sees its channel end and stops.
  const running = () => { try { process.kill(result.second, 0); return true; } catch { return false; } };
  for (let i = 0; i < 150 && running(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.strictEqual(running(), false);
});
