'use strict';
// Small exFAT file systems, as on a USB stick, in image files attached to loop devices and mounted
// through FUSE (exfat-fuse wants a block device). They need the rights to attach and mount (root):
// `whyNoExfat` tells why a test must skip. Each image lies in a folder of its own, unmounted,
// detached and removed when the process exits.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

function run(program, ...args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

const images = [];
process.on('exit', () => {
  for (const image of images) image.close();
});

class ExfatImage {
  // An image of `megabytes`, mounted at `top`.
  constructor(megabytes = 16) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'exfat-image-'));
    this.image = path.join(this.folder, 'image.exfat');
    this.top = path.join(this.folder, 'mount');
    this.device = null;
    this.mounted = false;
    images.push(this);
    try {
      run('truncate', '-s', `${megabytes}M`, this.image);
      run('mkfs.exfat', this.image);
      this.device = run('losetup', '-f', '--show', this.image);
      fs.mkdirSync(this.top);
      run('mount.exfat-fuse', this.device, this.top);
      this.mounted = true;
    } catch (error) {
      this.close();
      throw error;
    }
  }

  close() {
    if (this.mounted) {
      spawnSync('sync');
      if (spawnSync('umount', [this.top]).status !== 0) spawnSync('umount', ['-l', this.top]);
      this.mounted = false;
    }
    if (this.device !== null) {
      spawnSync('losetup', ['-d', this.device]);
      this.device = null;
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

// Why no exFAT image can be mounted here, or null: tried on an image of 8 MB.
function whyNoExfat() {
  if (process.getuid() !== 0) return 'attaching and mounting images needs root';
  for (const program of ['losetup', 'mkfs.exfat', 'mount.exfat-fuse']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} is not installed`;
  }
  if (!fs.existsSync('/dev/fuse')) return 'there is no /dev/fuse';
  try {
    new ExfatImage(8).close();
    return null;
  } catch (error) {
    return `no exFAT image can be mounted: ${String(error.stderr || error.message).trim()}`;
  }
}

module.exports = { ExfatImage, whyNoExfat };
