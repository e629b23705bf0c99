'use strict';
// drivetools against this machine's real mount table.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const drivetools = require(path.join(process.env.TSO_OUT_DIR, 'drivetools.node'));

const fieldOrder = [
  'name', 'volumePath', 'type', 'sizeBytes', 'sizeFormatted', 'freeBytes', 'freeFormatted',
  'availableBytes', 'availableFormatted', 'isNetworkShare', 'isReadable', 'isWriteable',
  'isTimeMachine', 'isExternal',
];
const networkTypes = new Set(['nfs', 'nfs4', 'cifs', 'smb3', 'fuse.sshfs']);

// The mount table read independently: [source, mount point, type] with "\040"-style escapes decoded.
function mounts() {
  const unescape = (text) => text.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
  return fs.readFileSync('/proc/self/mounts', 'utf8').trim().split('\n')
    .map((line) => line.split(' ').slice(0, 3).map(unescape));
}

function isBlockDevice(source) {
  try {
    return fs.statSync(source).isBlockDevice();
  } catch {
    return false;
  }
}

function checkLocalDrive(drive, mountPoint, type) {
  assert.deepStrictEqual(Object.keys(drive), fieldOrder);
  assert.strictEqual(drive.type, type);
  assert.strictEqual(typeof drive.sizeBytes, 'bigint');
  assert.strictEqual(typeof drive.freeBytes, 'number');
  assert.strictEqual(typeof drive.availableBytes, 'number');
  const stats = fs.statfsSync(mountPoint);
  assert.strictEqual(drive.sizeBytes, BigInt(stats.blocks) * BigInt(stats.bsize));
  assert.ok(drive.availableBytes <= drive.freeBytes);
  assert.match(drive.sizeFormatted, /^\d+\.\d\d (B|KB|MB|GB|TB)$/);
  assert.strictEqual(drive.isNetworkShare, false);
  assert.strictEqual(drive.isReadable, true);
  assert.strictEqual(drive.isTimeMachine, false);
}

// Other tests on this machine mount and unmount their images at any time: `call` is judged against
// a table only when the table read before it and the one read after it are the same.
async function withSteadyTable(call) {
  const tries = 100;
  for (let attempt = 0; attempt < tries; attempt += 1) {
    const before = mounts();
    const result = await call();
    if (JSON.stringify(mounts()) === JSON.stringify(before)) return { table: before, result };
  }
  throw new Error(`the mount table changed during each of ${tries} calls`);
}

function expectedDrives(table) {
  const visible = (mountPoint) => table.filter((entry) => entry[1] === mountPoint).at(-1);
  const mountPoints = [...new Set(table.map((entry) => entry[1]))];
  return mountPoints.filter((mountPoint) => {
    const [source, , type] = visible(mountPoint);
    return mountPoint === '/' || networkTypes.has(type) || isBlockDevice(source);
  });
}

test('getDrives lists the root and every block-device or network mount, in table order', async () => {
  const { table, result: drives } = await withSteadyTable(() => drivetools.getDrives('ignored', 42));
  assert.deepStrictEqual(drives.map((drive) => drive.volumePath), expectedDrives(table));
  const root = drives.find((drive) => drive.volumePath === '/');
  checkLocalDrive(root, '/', table.filter((entry) => entry[1] === '/').at(-1)[2]);
});

test('getDriveInfo reads a tmpfs mount point, its argument kept unchanged', async () => {
  for (const volumePath of ['/dev/shm', '/dev/shm/']) {
    const drive = await drivetools.getDriveInfo(volumePath);
    assert.strictEqual(drive.volumePath, volumePath);
    assert.strictEqual(drive.name, '');
    assert.strictEqual(drive.isExternal, false);
    assert.strictEqual(drive.isWriteable, true);
    checkLocalDrive(drive, '/dev/shm', 'tmpfs');
  }
});

test('getDriveInfo rejects with the string "Drive not found" for paths of no mounted file system', async () => {
  for (const volumePath of ['', 'C:', 'relative/path', '/no/such/folder']) {
    await assert.rejects(drivetools.getDriveInfo(volumePath), (reason) => reason === 'Drive not found', volumePath);
  }
});

// The mount that holds a path: the longest mount point before its resolved form.
function mountHolding(volumePath) {
  const resolved = fs.realpathSync(volumePath);
  const table = mounts();
  const candidates = table.filter(([, mountPoint]) => mountPoint === '/' || resolved === mountPoint || resolved.startsWith(`${mountPoint}/`));
  const longest = candidates.reduce((best, entry) => (entry[1].length >= best[1].length ? entry : best));
  return longest;
}

test('getDriveInfo answers for the mount that holds any path, links resolved', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'drivetools-'));
  const shared = fs.mkdtempSync('/dev/shm/drivetools-');
  t.after(() => {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(shared, { recursive: true, force: true });
  });
  const music = path.join(folder, 'Music');
  fs.mkdirSync(music);
  fs.symlinkSync(shared, path.join(folder, 'in-shm'));
  for (const volumePath of [music, `${music}/`, os.tmpdir(), '/usr/share', path.join(folder, 'in-shm'), `${shared}/`]) {
    const drive = await drivetools.getDriveInfo(volumePath);
    const [, mountPoint, type] = mountHolding(volumePath);
    assert.strictEqual(drive.volumePath, volumePath);
    checkLocalDrive(drive, mountPoint, type);
  }
});

test('getDriveInfo without a string throws a TypeError at once', () => {
  for (const args of [[], [42], [null]]) {
    assert.throws(() => drivetools.getDriveInfo(...args),
      { name: 'TypeError', message: 'Expected a string argument for volumePath' });
  }
});

test('overlapping calls each settle', async () => {
  const { table, result: results } = await withSteadyTable(
    () => Promise.all([drivetools.getDrives(), drivetools.getDriveInfo('/'), drivetools.getDrives()]));
  for (const drives of [results[0], results[2]]) {
    assert.deepStrictEqual(drives.map((drive) => drive.volumePath), expectedDrives(table));
  }
  assert.strictEqual(results[1].volumePath, '/');
});
