'use strict';
// Runs node test files as `node --test` does, each in a process of its own and `--jobs` at a time (by
// default as many as `node --test` runs: one fewer than the processors), but in an order of its own:
// the files that slow-node-tests.txt names first, slowest first, then the rest by name. `node --test`
// runs its files by name, and a long file that starts near the end keeps the run going long after the
// other jobs have finished. The output is node's own reporter's (TAP, or spec on a terminal) with its
// summary counts, then a line with this run's slowest files.
//   node scripts/node-tests.js [--jobs N] file...
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { run } = require('node:test');
const reporters = require('node:test/reporters');

const shownSlowest = 12;

function parseArguments(argv) {
  let jobs = Math.max(1, os.availableParallelism() - 1);
  const files = [];
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--jobs') {
      jobs = Number(argv[(i += 1)]);
      if (!Number.isInteger(jobs) || jobs < 1) throw new Error(`node-tests: --jobs needs a whole number, not '${argv[i]}'`);
    } else {
      files.push(path.resolve(argv[i]));
    }
  }
  return { jobs, files };
}

// The listed files, slowest first: one path a line, relative to the repository root; '#' starts a comment.
function slowFiles() {
  const root = path.resolve(__dirname, '..');
  return fs.readFileSync(path.join(__dirname, 'slow-node-tests.txt'), 'utf8').split('\n')
    .map((line) => line.replace(/#.*/, '').trim()).filter(Boolean).map((file) => path.join(root, file));
}

function runOrder(files) {
  const given = new Set(files);
  const first = slowFiles().filter((file) => given.has(file));
  const rest = files.filter((file) => !first.includes(file)).sort();
  return [...first, ...rest];
}

const { jobs, files } = parseArguments(process.argv.slice(2));
const ordered = runOrder(files);
// Each file's seconds: its own entry's, which ends once its process has ended and its results are
// read, or where that never comes (Node.js 18 reports it only for a file that failed) the sum of its
// top-level tests'.
const ownSeconds = new Map();
const testSeconds = new Map();
function timed(data) {
  if (data.nesting !== 0 || data.file === undefined) return;
  const file = path.relative(process.cwd(), data.file);
  const seconds = data.details.duration_ms / 1000;
  if (data.name === data.file) ownSeconds.set(file, seconds);
  else testSeconds.set(file, (testSeconds.get(file) ?? 0) + seconds);
}

const stream = run({ files: ordered, concurrency: jobs });
stream.on('test:fail', (data) => {
  if (data.todo === undefined || data.todo === false) process.exitCode = 1;
  timed(data);
});
stream.on('test:pass', timed);
stream.on('test:complete', (data) => {
  if (data.name === data.file) timed(data);
});
const reporter = process.stdout.isTTY ? new reporters.spec() : reporters.tap;
const output = stream.compose(reporter);
output.pipe(process.stdout, { end: false });
output.on('end', () => {
  const slowest = [...new Map([...testSeconds, ...ownSeconds])].sort(([, a], [, b]) => b - a).slice(0, shownSlowest);
  process.stdout.write(`# slowest files: ${slowest.map(([name, s]) => `${name} ${s.toFixed(0)} s`).join(', ')}\n`);
});
