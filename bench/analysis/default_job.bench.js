'use strict';
// A default analysis job (no module list: all nine lanes) on a five-minute track with the tiny test
// models, through tessaro-inference and the analysis program, against decoding the same file with
// ffmpeg in the same run (its goal is the job's seconds per minute of audio on 8 cores; run it under
// `taskset -c 0-7` for that). Prints the program's CPU time per audio minute and each lane's time of
// the median round, so that the lane that bounds the job shows.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { benchFolder, generate, run, compare, printRatio, printFigure } = require('../common/node_timing');

const outDir = process.env.TSO_OUT_DIR;
const inference = require(path.join(outDir, 'tessaro-inference.node'));
const testModels = path.join(outDir, '..', 'test-models');
const folder = benchFolder('analysis-job-bench-');
const log = path.join(folder, 'worker.log');
process.env.TSO_LOG_FILE = log;
process.env.TSO_SENTRY_DSN = '';

const minutes = 5;
// Two chords a bar at 128 BPM with a click on every beat, stereo.
const music = "aevalsrc='0.2*sin(2*PI*(220+55*mod(floor(t/1.875),2))*t)+0.2*sin(2*PI*330*t)+" +
  "0.5*exp(-60*mod(t,0.46875))*sin(2*PI*1800*t)|0.2*sin(2*PI*277*t)+0.5*exp(-60*mod(t,0.46875))*sin(2*PI*1800*t)'" +
  `:s=44100:d=${minutes * 60}`;
const track = generate(folder, 'track.flac', music, ['-c:a', 'flac']);
const models = path.join(folder, 'models');
fs.mkdirSync(models);
for (const [module, model] of Object.entries({ key: 'key_per_frame', vocals: 'vocals', phrases: 'phrases', beatgrid: 'beatgrid_flux' })) {
  fs.copyFileSync(path.join(testModels, `${model}.onnx`), path.join(models, `${module}.onnx`));
}

(async () => {
  const worker = new inference.Worker({
    workerBinary: path.join(outDir, inference.workerBinaryName), sessionId: `jobbench${process.pid}`, modelsDir: models,
  });
  const cpuSeconds = () => {
    const fields = fs.readFileSync(`/proc/${worker.getPid()}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // user and system time, in USER_HZ (100 on Linux)
  };
  // A new path each round, so that the program's cache of recent decodes is never hit.
  let round = 0;
  const rounds = [];
  const ours = async () => {
    const copy = path.join(folder, `round-${round++}.flac`);
    fs.linkSync(track, copy);
    const before = cpuSeconds();
    const started = process.hrtime.bigint();
    const result = await worker.analyze(copy);
    rounds.push({ ms: Number(process.hrtime.bigint() - started) / 1e6, cpu: cpuSeconds() - before, job: round, modules: Object.keys(result).length });
  };
  const peer = () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', track, '-f', 'f32le', '-y', '/dev/null']);
  await ours();
  rounds.length = 0;
  const { ours: job, peer: decode } = await compare(5, ours, peer);
  worker.shutdown();

  const perMinute = (ms) => (ms / 1000 / minutes).toFixed(3);
  const byTime = [...rounds].sort((a, b) => a.ms - b.ms);
  const median = byTime[Math.floor(byTime.length / 2)];
  const lanes = fs.readFileSync(log, 'utf8').split('\n')
    .map((line) => line.match(new RegExp(`Job ${median.job} (\\S+) done in (\\d+)ms`))).filter(Boolean)
    .map(([, module, ms]) => `${module} ${perMinute(Number(ms))}`);
  console.log(`default job (${median.modules} modules), ${minutes} min FLAC, ${os.availableParallelism()} cores, load ` +
    `${os.loadavg().map((v) => v.toFixed(1)).join(' ')}: ${perMinute(job.median)} s per audio minute ` +
    `(worst ${perMinute(job.worst)}), program CPU ${(median.cpu / minutes).toFixed(2)} s per audio minute`);
  console.log(`ffmpeg decode ${perMinute(decode.median)} s per audio minute (worst ${perMinute(decode.worst)})`);
  console.log(`lanes of the median round, s per audio minute: ${lanes.join(', ')}`);
  printFigure('default job s / audio minute', job.median / 1000 / minutes, 'worst default job s / audio minute',
    job.worst / 1000 / minutes);
  printRatio('default job / ffmpeg decode', job, decode);
})();
