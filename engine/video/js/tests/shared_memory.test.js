'use strict';
// VideoGl's byte arguments as typed arrays and Buffers over a SharedArrayBuffer: uploads give GL the
// same bytes and readbacks land in the same places as with a plain array, as a DataView over the same
// memory always did.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { makeGl } = require('./probe.js');
const GL = require('./gl_constants.js');

// 3 x 2 RGBA pixels of the drawing buffer's size.
const pixels = Uint8Array.from({ length: 24 }, (_, i) => (i * 37 + 11) & 0xFF);

// The bytes in shared memory, 4 bytes in, as each kind of view.
function sharedViews(bytes) {
  const shared = new SharedArrayBuffer(bytes.length + 8);
  new Uint8Array(shared).set(bytes, 4);
  return [
    ['a Uint8Array', new Uint8Array(shared, 4, bytes.length)],
    ['a Buffer', Buffer.from(shared, 4, bytes.length)],
    ['a Uint32Array', new Uint32Array(shared, 4, bytes.length / 4)],
    ['a Float32Array', new Float32Array(shared, 4, bytes.length / 4)],
    ['a DataView', new DataView(shared, 4, bytes.length)],
  ];
}

const bytesOf = (view) => [...new Uint8Array(view.buffer, view.byteOffset, view.byteLength)];

// A 3 x 2 RGBA texture that `upload` fills, read back through a framebuffer into a plain array.
function uploaded(gl, upload) {
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.glGenFramebuffers());
  const texture = gl.glGenTextures();
  gl.glBindTexture(GL.TEXTURE_2D, texture);
  upload();
  gl.glFramebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, texture, 0);
  const out = new Uint8Array(24);
  gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, out);
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
  return [...out];
}

test('uploads from views over shared memory give GL their bytes', () => {
  const gl = makeGl();
  gl.glPixelStorei(GL.UNPACK_ALIGNMENT, 1);
  const blank = new Uint8Array(24);
  for (const [kind, view] of sharedViews(pixels)) {
    const uploads = {
      texImage2D: () => gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA8, 3, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, view),
      texSubImage2D: () => {
        gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA8, 3, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, blank);
        gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, view);
      },
      // Through a pixel unpack buffer that bufferData, or bufferSubData, filled from the view.
      bufferData: () => {
        gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, gl.glGenBuffers());
        gl.glBufferData(GL.PIXEL_UNPACK_BUFFER, view, GL.STATIC_DRAW);
        gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA8, 3, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, null);
        gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, 0);
      },
      bufferSubData: () => {
        gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, gl.glGenBuffers());
        gl.glBufferData(GL.PIXEL_UNPACK_BUFFER, 36, GL.STATIC_DRAW);
        gl.glBufferSubData(GL.PIXEL_UNPACK_BUFFER, 12, view);
        // One row of 12 bytes skipped: the texels start where the view's bytes went.
        gl.glPixelStorei(GL.UNPACK_SKIP_ROWS, 1);
        gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA8, 3, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, null);
        gl.glPixelStorei(GL.UNPACK_SKIP_ROWS, 0);
        gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, 0);
      },
    };
    for (const [name, upload] of Object.entries(uploads)) {
      assert.deepStrictEqual(uploaded(gl, upload), [...pixels], `${name} from ${kind}`);
    }
    gl.glBindTexture(GL.TEXTURE_3D, gl.glGenTextures());
    gl.glTexImage3D(GL.TEXTURE_3D, 0, GL.RGBA8, 3, 2, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, view);
    assert.strictEqual(gl.glGetError(), GL.NO_ERROR, `texImage3D from ${kind}`);
  }
});

test('readbacks into views over shared memory land where they do in a plain array', () => {
  const gl = makeGl();
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  gl.glClearColor(0.2, 0.4, 0.6, 0.8);
  gl.glClear(GL.COLOR_BUFFER_BIT);
  const plainRead = new Uint8Array(24);
  gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, plainRead);
  const plainDrawing = new Uint8Array(24);
  gl.readDrawingBuffer(plainDrawing);
  assert.notDeepStrictEqual([...plainRead], new Array(24).fill(0));
  for (const [kind, view] of sharedViews(new Uint8Array(24))) {
    gl.glReadPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, view);
    assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
    assert.deepStrictEqual(bytesOf(view), [...plainRead], `readPixels into ${kind}`);
  }
  for (const [kind, view] of sharedViews(new Uint8Array(24))) {
    gl.readDrawingBuffer(view);
    assert.deepStrictEqual(bytesOf(view), [...plainDrawing], `readDrawingBuffer into ${kind}`);
  }
});
