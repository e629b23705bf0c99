'use strict';
// Small ext4 (or btrfs) file systems in image files, attached to loop devices and mounted, for the
// tests of what a file keeps when its file system comes back otherwise: through another loop device
// (another device number, as a drive plugged in again or a share mounted anew gets), at another
// folder, read-only, or seen through a bind mount. They need
// the rights to attach and mount (root): `whyNoImages` tells why a test must skip. Each image lies in
// a folder of its own, unmounted, detached and removed when the process exits.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

function run(program, ...args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

// Why no image can be mounted here, or null: tried on an image of 1 MB.
function whyNoImages(type = 'ext4') {
  if (process.getuid() !== 0) return 'attaching and mounting images needs root';
  for (const program of ['losetup', `mkfs.${type}`, 'mount']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} is not installed`;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'loop-probe-'));
  try {
    const image = path.join(folder, 'probe.ext4');
    run('truncate', '-s', '1M', image);
    const attach = spawnSync('losetup', ['-f', '--show', image], { encoding: 'utf8' });
    if (attach.status !== 0) return `no loop device can be attached: ${attach.stderr.trim()}`;
    run('losetup', '-d', attach.stdout.trim());
    return null;
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const images = [];
process.on('exit', () => {
  for (const image of images) image.close();
});

class LoopImage {
  // An image of `megabytes` of the file system `type` (btrfs takes 128 MB at least), mounted at a
  // folder in a folder of its own that everybody may enter, with the mount options `options`.
  constructor(megabytes = 32, { type = 'ext4', options } = {}) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'loop-image-'));
    fs.chmodSync(this.folder, 0o755);
    this.type = type;
    this.image = path.join(this.folder, `image.${type}`);
    run('truncate', '-s', `${megabytes}M`, this.image);
    if (type === 'btrfs') run('mkfs.btrfs', '-q', '-f', this.image);
    else run('mkfs.ext4', '-q', '-F', '-m', '0', this.image);
    this.device = run('losetup', '-f', '--show', this.image);
    this.mounts = 0;
    this.top = null;
    this.others = [];
    images.push(this);
    this.mountAt(path.join(this.folder, 'mount-0'), options);
  }

  mountAt(point, options) {
    fs.mkdirSync(point, { recursive: true });
    run('mount', '-t', this.type, ...(options ? ['-o', options] : []), this.device, point);
    this.top = point;
  }

  // Another mount of its file system at a folder of this image's (`options` as mount takes them, a
  // bind of `folder` where given), unmounted with the image.
  mountElsewhere(name, { options, folder } = {}) {
    const point = path.join(this.folder, name);
    fs.mkdirSync(point, { recursive: true });
    if (folder) {
      run('mount', '--bind', folder, point);
      if (options) run('mount', '-o', `remount,bind,${options}`, point);
    } else {
      run('mount', '-t', this.type, ...(options ? ['-o', options] : []), this.device, point);
    }
    this.others.push(point);
    return point;
  }

  // The mount at its top mounted again with `options` (as "remount,ro" does), where it is.
  remountWith(options) {
    run('mount', '-o', `remount,${options}`, this.top);
  }

  unmount() {
    spawnSync('sync');
    for (const point of this.others.reverse()) {
      if (spawnSync('umount', [point]).status !== 0) spawnSync('umount', ['-l', point]);
    }
    this.others = [];
    if (this.top === null) return;
    if (spawnSync('umount', [this.top]).status !== 0) spawnSync('umount', ['-l', this.top]);
    this.top = null;
  }

  // Mounts it again: through another loop device where `anotherDevice` (attached while the old one
  // still holds the image, so that it gets another number), at a new folder where `elsewhere`.
  remount({ anotherDevice = false, elsewhere = false } = {}) {
    const point = elsewhere ? path.join(this.folder, `mount-${++this.mounts}`) : this.top;
    this.unmount();
    if (anotherDevice) {
      const old = this.device;
      this.device = run('losetup', '-f', '--show', this.image);
      run('losetup', '-d', old);
    }
    this.mountAt(point);
  }

  // The device number its files have now.
  deviceNumber() {
    return fs.statSync(this.top).dev;
  }

  close() {
    if (this.device === null) return;
    this.unmount();
    spawnSync('losetup', ['-d', this.device]);
    this.device = null;
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

module.exports = { LoopImage, whyNoImages };
