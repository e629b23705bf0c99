'use strict';
// Every deliverable in the output folder exports its entries and nothing else, every add-on
// answers Node-API version 9, and every program starts and exports its entries alone (most none).
const test = require('node:test');
require('../../node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const outDir = process.env.TSO_OUT_DIR;
const probe = require(path.join(process.env.TSO_TEST_DIR, 'deliverable_probe.node'));

const nodeApiEntries = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
const extraExports = {
  'fxrack.node': ['tsoIeGetFullAbi', 'tsoIeGetFullAbiSize'],
  'libfxrack_c.so': ['tsoIeGetFullAbi', 'tsoIeGetFullAbiSize'],
  'libtso_beatport_stream.so': ['tsoBeatportStreamAbi'],
};

const deliverables = fs.readdirSync(outDir).filter((name) => name.endsWith('.node') || name in extraExports);

function dynamicSymbolsOf(file) {
  const text = execFileSync('nm', ['-D', '--defined-only', '--format=just-symbols', file], { encoding: 'utf8' });
  return text.split('\n').filter(Boolean);
}

// nm names a library's symbol with its version ("name@@VERSION").
function unversioned(symbol) {
  return symbol.split('@')[0];
}

// The shared libraries a program loads, as the loader finds them.
function linkedLibraries(file) {
  const text = execFileSync('ldd', [file], { encoding: 'utf8' });
  // "name => /path (address)", or "/path (address)" for a preloaded library.
  return [...text.matchAll(/(?:=> |^\s*)(\/\S+) \(0x/gm)].map((match) => match[1]);
}

// What a program's dynamic table defines of its own. A symbol that a library it loads defines too
// stays that library's: a copy of its data object (the sanitizers' options), type information the
// sanitizers' checks emit a second time, the linker's section markers.
function definedDynamicSymbols(file) {
  const symbols = dynamicSymbolsOf(file);
  if (file.endsWith('.node') || file.endsWith('.so')) return symbols.sort();
  const theirs = new Set(linkedLibraries(file).flatMap((library) => dynamicSymbolsOf(library).map(unversioned)));
  return symbols.filter((name) => !theirs.has(unversioned(name))).sort();
}

test('each deliverable exports exactly its entries', () => {
  for (const name of deliverables) {
    const expected = [...(name.endsWith('.node') ? nodeApiEntries : []), ...(extraExports[name] ?? [])].sort();
    assert.deepStrictEqual(definedDynamicSymbols(path.join(outDir, name)), expected, name);
  }
});

test('each add-on answers Node-API version 9', () => {
  for (const name of deliverables.filter((file) => file.endsWith('.node'))) {
    assert.strictEqual(probe.nodeApiVersionOf(path.join(outDir, name)), 9, name);
  }
});

// Each program, and how it answers when started without the arguments it needs.
const programs = {
  'Tessaro Plugin Host': {
    exports: ['tsoIeGetFullAbi', 'tsoIeGetFullAbiSize'],
    status: 2,
    stderr: 'Expected --plugin-host-channel=<handle> and --plugin-host-region=<handle>:<size>\n',
  },
  'Tessaro Analyzer': {
    status: 1,
    stderr: '\x1b[1;31m[ERROR] \x1b[0mMissing required args: --session and --pipe\n',
    env: { TSO_LOG_FILE: '/dev/null', TSO_SENTRY_DSN: '' },
  },
  // Its requests come on standard input: with none it shuts down at once.
  'tso-stems': {
    status: 0,
    stderr: '[tso-stems] [INFO] tso-stems: input closed, shutting down\n[tso-stems] [INFO] tso-stems: shut down\n',
  },
};

test('each program starts, answers without its arguments and exports only its entries', () => {
  for (const [name, expected] of Object.entries(programs)) {
    const file = path.join(outDir, name);
    assert.deepStrictEqual(definedDynamicSymbols(file), expected.exports ?? [], name);
    const env = { ...process.env, ...(expected.env ?? {}) };
    const run = spawnSync(file, [], { encoding: 'utf8', timeout: 20000, env });
    assert.strictEqual(run.status, expected.status, name);
    assert.strictEqual(run.stderr, expected.stderr, name);
  }
});
