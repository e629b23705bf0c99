'use strict';
// FAT32 file systems in image files, mounted through FUSE (fusefat) as a USB stick is on many desktops:
// no modes (every file is rwx for the mounting user and chmod gives ENOSYS), no fallocate, no extended
// attributes, no hard links, inodes numbered afresh in each mount. `whyNoFatImages` tells why a test
// must skip. Each image lies in a folder of its own, unmounted and removed when the process exits.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const sectorBytes = 512;
// mkfs.fat warns below this many clusters: FAT32 proper, as a stick formatted for it has.
const fat32LeastClusters = 65525;

function run(program, ...args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

function hasProgram(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
}

const images = [];
process.on('exit', () => {
  for (const image of images) image.close();
});

class FatImage {
  // A FAT32 image with clusters of `clusterBytes` (512 to 65536, a power of two), sparse, large
  // enough for FAT32's least count of clusters, mounted at a folder in a folder of its own.
  constructor({ clusterBytes = 4096 } = {}) {
    this.clusterBytes = clusterBytes;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fat-image-'));
    this.image = path.join(this.folder, 'image.fat32');
    const megabytes = Math.ceil((fat32LeastClusters + 1024) * clusterBytes / (1 << 20)) + 8;
    run('truncate', '-s', `${megabytes}M`, this.image);
    run('mkfs.fat', '-F', '32', '-S', String(sectorBytes), '-s', String(clusterBytes / sectorBytes), this.image);
    this.top = null;
    this.mounts = 0;
    images.push(this);
    this.mountAt(path.join(this.folder, 'mount-0'));
  }

  mountAt(point, { readOnly = false } = {}) {
    fs.mkdirSync(point, { recursive: true });
    // fusefat returns once the file system is mounted, leaving its daemon behind.
    // Its daemon keeps what it inherits open: nothing for it to hold. It serves one request at a
    // time (-s): serving several at once, on a busy machine it now and then stored 12 KiB of a
    // file being written some 900 bytes off where the write put them, which the file's next
    // reads and the image itself then held.
    const mount = spawnSync('fusefat', ['-s', '-o', readOnly ? 'ro' : 'rw+', this.image, point], { stdio: 'ignore' });
    if (mount.status !== 0) throw new Error(`fusefat could not mount ${this.image} at ${point}`);
    this.top = point;
  }

  path(file) {
    return path.join(this.top, file);
  }

  // A copy of the file at `source` on the stick, named `file`, as a file manager makes it: its bytes
  // only, since fs.copyFile's change of mode fails here.
  copyIn(source, file) {
    const target = this.path(file);
    fs.writeFileSync(target, fs.readFileSync(source));
    return target;
  }

  unmount() {
    if (this.top === null) return;
    if (spawnSync('fusermount', ['-u', this.top]).status !== 0) spawnSync('fusermount', ['-u', '-z', this.top]);
    this.top = null;
  }

  // Unplugged and plugged in again: at the same folder, or at a new one where `elsewhere`; read-only
  // where `readOnly`.
  remount({ elsewhere = false, readOnly = false } = {}) {
    const point = elsewhere ? path.join(this.folder, `mount-${++this.mounts}`) : this.top;
    this.unmount();
    this.mountAt(point, { readOnly });
  }

  close() {
    if (this.image === null) return;
    this.unmount();
    fs.rmSync(this.folder, { recursive: true, force: true });
    this.image = null;
  }
}

// Why no FAT image can be mounted through FUSE here, or null: tried on a small image.
function whyNoFatImages() {
  for (const program of ['mkfs.fat', 'fusefat', 'fusermount']) {
    if (!hasProgram(program)) return `${program} is not installed (Debian's dosfstools, fusefat, fuse3)`;
  }
  try {
    fs.accessSync('/dev/fuse', fs.constants.R_OK | fs.constants.W_OK);
  } catch (error) {
    return `FUSE cannot be used: /dev/fuse: ${error.message}`;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fat-probe-'));
  const image = path.join(folder, 'probe.fat');
  const point = path.join(folder, 'mount');
  try {
    run('truncate', '-s', '40M', image);
    run('mkfs.fat', '-F', '32', image);
    fs.mkdirSync(point);
    const mount = spawnSync('fusefat', ['-o', 'rw+', image, point], { stdio: 'ignore' });
    if (mount.status !== 0) return `fusefat cannot mount an image (exit status ${mount.status})`;
    try {
      fs.writeFileSync(path.join(point, 'probe'), 'probe');
    } catch (error) {
      return `a FAT image mounted through FUSE takes no file: ${error.message}`;
    } finally {
      spawnSync('fusermount', ['-u', point]);
    }
    return null;
  } catch (error) {
    return `no FAT image can be made: ${error.message}`;
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

module.exports = { FatImage, whyNoFatImages };
