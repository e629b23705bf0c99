'use strict';
// VideoGl's pixel transfers: the bytes GL will touch worked out from the pack or unpack state, and
// what would let GL touch memory no array holds refused.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { makeGl } = require('./probe.js');
const GL = require('./gl_constants.js');

function withTexture(options = {}) {
  const gl = makeGl(options);
  gl.glBindTexture(GL.TEXTURE_2D, gl.glGenTextures());
  return gl;
}

const shortArray = (name, holds, needs) => ({
  name: 'RangeError', message: `${name}: the array holds ${holds} bytes, the pixels need ${needs}`,
});

test('upload sizes under the unpack state: alignment, row length, skips, float texels', () => {
  const cases = [
    // [state, width, height, format, type, needed bytes]
    [{}, 3, 2, GL.RGB, GL.UNSIGNED_BYTE, 21],
    [{ [GL.UNPACK_ALIGNMENT]: 1 }, 3, 2, GL.RGB, GL.UNSIGNED_BYTE, 18],
    [{}, 2, 2, GL.RGBA, GL.FLOAT, 64],
    [{ [GL.UNPACK_ROW_LENGTH]: 5 }, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, 32],
    [{ [GL.UNPACK_SKIP_ROWS]: 1, [GL.UNPACK_SKIP_PIXELS]: 1 }, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, 40],
  ];
  for (const [state, width, height, format, type, needed] of cases) {
    const gl = withTexture();
    for (const [name, value] of Object.entries(state)) gl.glPixelStorei(Number(name), value);
    const internal = type === GL.FLOAT ? GL.RGBA32F : format;
    assert.throws(() => gl.glTexImage2D(GL.TEXTURE_2D, 0, internal, width, height, 0, format, type,
      new Uint8Array(needed - 1)), shortArray('texImage2D', needed - 1, needed), JSON.stringify(state));
    const data = type === GL.FLOAT ? new Float32Array(needed / 4) : new Uint8Array(needed);
    gl.glTexImage2D(GL.TEXTURE_2D, 0, internal, width, height, 0, format, type, data);
    assert.strictEqual(gl.glGetError(), GL.NO_ERROR, JSON.stringify(state));
    assert.throws(() => gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, width, height, format, type,
      new DataView(new ArrayBuffer(needed - 1))), shortArray('texSubImage2D', needed - 1, needed));
    gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, width, height, format, type, new ArrayBuffer(needed));
    assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  }
});

test('glTexImage3D of 2 x 2 x 3 RGBA bytes needs 48', () => {
  const gl = makeGl();
  gl.glBindTexture(GL.TEXTURE_3D, gl.glGenTextures());
  assert.throws(() => gl.glTexImage3D(GL.TEXTURE_3D, 0, GL.RGBA8, 2, 2, 3, 0, GL.RGBA, GL.UNSIGNED_BYTE,
    new Uint8Array(47)), shortArray('texImage3D', 47, 48));
  gl.glTexImage3D(GL.TEXTURE_3D, 0, GL.RGBA8, 2, 2, 3, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(48));
  gl.glTexImage3D(GL.TEXTURE_3D, 0, GL.RGBA8, 2, 2, 3, 0, GL.RGBA, GL.UNSIGNED_BYTE);
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
});

test('no data allocates the level; a width of 0 needs nothing; a bound unpack buffer is not checked', () => {
  const gl = withTexture();
  gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE);
  gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, null);
  gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 0, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(0));
  gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 0, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(1));
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  const unpack = gl.glGenBuffers();
  gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, unpack);
  gl.glBufferData(GL.PIXEL_UNPACK_BUFFER, 64, GL.STATIC_DRAW);
  gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(1));
  gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGBA, GL.UNSIGNED_BYTE, undefined);
  gl.glGetError(); // GL judges what it reads from the buffer
});

test('refusals: unknown formats or types with an array, and transfers without any array', () => {
  const gl = withTexture();
  gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE);
  assert.throws(() => gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, 0x1234, GL.UNSIGNED_BYTE, new Uint8Array(1)),
    { name: 'RangeError', message: /^texImage2D: the pixel format 0x1234 with type 0x1401 is not known/ });
  assert.throws(() => gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGBA, 0x9999, new Uint8Array(1)),
    { name: 'RangeError', message: /^texSubImage2D: the pixel format 0x1908 with type 0x9999 is not known/ });
  for (const pixels of [undefined, 'pixels', [1, 2, 3], new ArrayBuffer(0)]) {
    assert.throws(() => gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, GL.RGBA, GL.UNSIGNED_BYTE, pixels),
      { name: 'TypeError', message: 'texSubImage2D: the pixels need an array with data' });
    assert.throws(() => gl.glReadPixels(0, 0, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, pixels),
      { name: 'TypeError', message: 'readPixels: the pixels need an array with data' });
  }
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR, 'nothing reached GL');
});

test('glReadPixels: the pack check, rows of the drawing buffer, and a number needs a pack buffer', () => {
  const gl = makeGl();
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  gl.glClearColor(0, 1, 0, 1);
  gl.glClear(GL.COLOR_BUFFER_BIT);
  assert.throws(() => gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(23)),
    shortArray('readPixels', 23, 24));
  const pixels = new Uint8Array(26).fill(9);
  gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, pixels);
  assert.deepStrictEqual([...pixels.subarray(0, 4)], [0, 255, 0, 255]);
  assert.deepStrictEqual([...pixels.subarray(24)], [9, 9]);
  gl.glPixelStorei(GL.PACK_ROW_LENGTH, 4);
  assert.throws(() => gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(24)),
    shortArray('readPixels', 24, 28));
  gl.glPixelStorei(GL.PACK_ROW_LENGTH, 0);

  // 2^31 - 1 square float pixels need about 2^66 bytes: no wrapped size lets a short array through.
  assert.throws(() => gl.glReadPixels(0, 0, 0x7FFFFFFF, 0x7FFFFFFF, GL.RGBA, GL.FLOAT, new Uint8Array(64)),
    shortArray('readPixels', 64, '18446744073709551615'));
  assert.throws(() => gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, 0x10000),
    { name: 'TypeError', message: 'readPixels: a number as destination needs a bound pixel pack buffer' });
  const pack = gl.glGenBuffers();
  gl.glBindBuffer(GL.PIXEL_PACK_BUFFER, pack);
  gl.glBufferData(GL.PIXEL_PACK_BUFFER, 24, GL.STREAM_READ);
  gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, 0);
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, 8);
  assert.strictEqual(gl.glGetError(), GL.INVALID_OPERATION, 'GL checks offsets into its own buffer');
});
