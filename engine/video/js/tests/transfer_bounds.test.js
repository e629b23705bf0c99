'use strict';
// VideoGl's reads, uploads, copies and buffer updates at offsets and sizes near the ends of GL's
// integers: what would wrap a driver's sums or products, or exceed its limits, is refused with the
// error WebGL gives, before a driver can read or write outside the framebuffer, texture, buffer or
// array; reads that reach past the framebuffer are clipped and leave the bytes of the pixels outside
// alone.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { assertRows } = require('./child_rows.js');
const GL = require('./gl_constants.js');

// Runs in the child. Each row answers GL's two next errors (the second shows that one refusal is one
// error) and, for reads, the destination's bytes, filled with 7 before the read.
function transferRows({ probe, makeGl, GL, row }) {
  const top = 2 ** 31 - 1;
  const gl = makeGl(); // a 3 x 2 drawing buffer, cleared to green below
  const errors = () => [gl.glGetError(), gl.glGetError()];
  const drawingBuffer = () => gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  drawingBuffer();
  gl.glClearColor(0, 1, 0, 1);
  gl.glClear(GL.COLOR_BUFFER_BIT);
  const read = (x, y, width, height) => {
    const bytes = new Uint8Array(width * height * 4).fill(7);
    gl.glReadPixels(x, y, width, height, GL.RGBA, GL.UNSIGNED_BYTE, bytes);
    return { errors: errors(), bytes: [...bytes] };
  };
  row('read at x 2^31-1', () => read(top, 0, 1, 1));
  row('read at y 2^31-1', () => read(0, top, 1, 1));
  row('read at x 2^31-2', () => read(top - 1, 0, 1, 1));
  row('read at y 2^31-2', () => read(0, top - 1, 1, 1));
  row('read at the lowest x', () => read(-(2 ** 31), 0, 1, 1));
  row('read from -1, -1', () => read(-1, -1, 2, 2));
  row('read past the right end', () => read(1, 0, 4, 1));
  row('read past the top', () => read(0, 1, 1, 3));
  const pack = gl.glGenBuffers();
  gl.glBindBuffer(GL.PIXEL_PACK_BUFFER, pack);
  gl.glBufferData(GL.PIXEL_PACK_BUFFER, 64, GL.STREAM_READ);
  row('read into a pack buffer at x 2^31-1', () => {
    gl.glReadPixels(top, 0, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, 0);
    return { errors: errors() };
  });
  row('read into a pack buffer of a width that wraps', () => {
    gl.glReadPixels(2, 0, top - 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, 0);
    return { errors: errors() };
  });
  row('read into a pack buffer of 2^29 by 8 pixels', () => {
    gl.glReadPixels(0, 0, 2 ** 29, 8, GL.RGBA, GL.UNSIGNED_BYTE, 0);
    return { errors: errors() };
  });
  row('read into a pack buffer of rows 2^31 bytes apart', () => {
    gl.glPixelStorei(GL.PACK_ROW_LENGTH, 2 ** 29);
    gl.glReadPixels(0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, 0);
    gl.glPixelStorei(GL.PACK_ROW_LENGTH, 0);
    return { errors: errors() };
  });
  gl.glBindBuffer(GL.PIXEL_PACK_BUFFER, 0);

  // A 4 x 4 texture of zeros, updated one texel at a time.
  const texture = gl.glGenTextures();
  gl.glBindTexture(GL.TEXTURE_2D, texture);
  gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(64));
  const update = (x, y, width = 1, height = 1) => {
    gl.glTexSubImage2D(GL.TEXTURE_2D, 0, x, y, width, height, GL.RGBA, GL.UNSIGNED_BYTE,
      new Uint8Array(width * height * 4).fill(200));
    return { errors: errors() };
  };
  row('update at x 2^31-1', () => update(top, 0));
  row('update at y 2^31-1', () => update(0, top));
  row('update at x 2^31-2', () => update(top - 1, 0));
  row('update at y 2^31-2', () => update(0, top - 1));
  row('update at x -1', () => update(-1, 0));
  row('update at y -1', () => update(0, -1));
  row('update past the corner', () => update(3, 3, 2, 2));
  row('update of the last texel', () => {
    gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 3, 3, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array([1, 2, 3, 4]));
    return { errors: errors() };
  });
  const unpack = gl.glGenBuffers();
  gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, unpack);
  gl.glBufferData(GL.PIXEL_UNPACK_BUFFER, 64, GL.STATIC_DRAW);
  row('update from an unpack buffer at x 2^31-1', () => {
    gl.glTexSubImage2D(GL.TEXTURE_2D, 0, top, 0, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, undefined);
    return { errors: errors() };
  });
  gl.glPixelStorei(GL.UNPACK_ROW_LENGTH, 2 ** 29);
  row('update from an unpack buffer of rows 2^31 bytes apart', () => {
    gl.glTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, undefined);
    return { errors: errors() };
  });
  gl.glBindBuffer(GL.PIXEL_UNPACK_BUFFER, 0);
  row('an image given no pixels under that row length', () => {
    gl.glBindTexture(GL.TEXTURE_2D, gl.glGenTextures());
    gl.glTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE);
    gl.glBindTexture(GL.TEXTURE_2D, texture);
    return { errors: errors() };
  });
  gl.glPixelStorei(GL.UNPACK_ROW_LENGTH, 0);
  row('the texture after the updates', () => {
    const framebuffer = gl.glGenFramebuffers();
    gl.glBindFramebuffer(GL.FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, texture, 0);
    const result = read(0, 0, 4, 4);
    drawingBuffer();
    gl.glDeleteFramebuffers(framebuffer);
    return result;
  });

  const limit = (name) => gl.glGetIntegerv(name);
  const image2D = (target, level, width, height) => {
    gl.glTexImage2D(target, level, GL.RGBA, width, height, 0, GL.RGBA, GL.UNSIGNED_BYTE);
    return { errors: errors() };
  };
  row('an image 2^31-1 wide', () => image2D(GL.TEXTURE_2D, 0, top, 1));
  row('an image 2^31-1 high', () => image2D(GL.TEXTURE_2D, 0, 1, top));
  row('an image one wider than the largest', () => image2D(GL.TEXTURE_2D, 0, limit(GL.MAX_TEXTURE_SIZE) + 1, 1));
  row('an image of the largest width', () => image2D(GL.TEXTURE_2D, 0, limit(GL.MAX_TEXTURE_SIZE), 1));
  row('a level 1 image wider than half the largest',
    () => image2D(GL.TEXTURE_2D, 1, limit(GL.MAX_TEXTURE_SIZE) / 2 + 1, 1));
  row('a cube face 2^31-1 on each side', () => {
    gl.glBindTexture(GL.TEXTURE_CUBE_MAP, gl.glGenTextures());
    return image2D(GL.TEXTURE_CUBE_MAP_POSITIVE_X, 0, top, top);
  });
  const image3D = (target, width, height, depth) => {
    gl.glBindTexture(target, gl.glGenTextures());
    gl.glTexImage3D(target, 0, GL.RGBA8, width, height, depth, 0, GL.RGBA, GL.UNSIGNED_BYTE);
    return { errors: errors() };
  };
  row('a volume 2^31-1 wide', () => image3D(GL.TEXTURE_3D, top, 1, 1));
  row('a volume 2^31-1 deep', () => image3D(GL.TEXTURE_3D, 1, 1, top));
  row('a volume one deeper than the largest',
    () => image3D(GL.TEXTURE_3D, 1, 1, limit(GL.MAX_3D_TEXTURE_SIZE) + 1));
  row('an array of 2^31-1 layers', () => image3D(GL.TEXTURE_2D_ARRAY, 1, 1, top));
  row('an array of the most layers', () => image3D(GL.TEXTURE_2D_ARRAY, 1, 1, limit(GL.MAX_ARRAY_TEXTURE_LAYERS)));

  // A 16-byte buffer.
  gl.glBindBuffer(GL.ARRAY_BUFFER, gl.glGenBuffers());
  gl.glBufferData(GL.ARRAY_BUFFER, 16, GL.STATIC_DRAW);
  const change = (offset, bytes) => {
    gl.glBufferSubData(GL.ARRAY_BUFFER, offset, new Uint8Array(bytes));
    return { errors: errors() };
  };
  row('buffer bytes at the highest offset', () => change(2 ** 63, 4));
  row('buffer bytes whose end wraps', () => change(2 ** 63 - 4096, 8192));
  row('buffer bytes past the end', () => change(12, 8));
  row('buffer bytes at offset -1', () => change(-1, 4));
  row('the last buffer bytes', () => change(12, 4));

  // A blit from a 3 x 2 renderbuffer of blue into the green drawing buffer.
  const source = gl.glGenFramebuffers();
  gl.glBindFramebuffer(GL.FRAMEBUFFER, source);
  const storage = gl.glGenRenderbuffers();
  gl.glBindRenderbuffer(GL.RENDERBUFFER, storage);
  gl.glRenderbufferStorage(GL.RENDERBUFFER, GL.RGBA8, 3, 2);
  gl.glFramebufferRenderbuffer(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.RENDERBUFFER, storage);
  gl.glClearColor(0, 0, 1, 1);
  gl.glClear(GL.COLOR_BUFFER_BIT);
  const blit = (...corners) => {
    drawingBuffer();
    gl.glClearColor(0, 1, 0, 1);
    gl.glClear(GL.COLOR_BUFFER_BIT);
    gl.glBindFramebuffer(GL.READ_FRAMEBUFFER, source);
    gl.glBindFramebuffer(GL.DRAW_FRAMEBUFFER, gl.drawingBufferFramebuffer());
    gl.glBlitFramebuffer(...corners, GL.COLOR_BUFFER_BIT, GL.NEAREST);
    const result = { errors: errors() };
    drawingBuffer();
    const pixels = new Uint8Array(24);
    gl.readDrawingBuffer(pixels);
    result.first = [...pixels.subarray(0, 4)];
    return result;
  };
  row('a blit from a source 2^32-1 wide', () => blit(-(2 ** 31), 0, top, 2, 0, 0, 3, 2));
  row('a blit into a target 2^32-1 high', () => blit(0, 0, 3, 2, 0, -(2 ** 31), 3, top));
  row('a blit into a target whose sides run backwards past the range', () => blit(0, 0, 3, 2, top, 0, -2, 2));
  row('a blit from 2^31-2 to 2^31-1', () => blit(top - 1, 0, top, 2, 0, 0, 3, 2));
  row('a blit of the whole source', () => blit(0, 0, 3, 2, 0, 0, 3, 2));

  // The drawing buffer's storage is a texture: the same limits hold for its sizes. A refusal's text
  // names the largest side as {largest}, which differs from driver to driver.
  const largest = limit(GL.MAX_TEXTURE_SIZE);
  const refusal = (make) => {
    try {
      make();
      return null;
    } catch (error) {
      return `${error.name}: ${error.message}`.replace(`exceed ${largest}`, 'exceed {largest}');
    }
  };
  row('a drawing buffer 2^31-1 wide', () => refusal(() => makeGl({ width: top })));
  row('a drawing buffer one higher than the largest', () => refusal(() => makeGl({ height: largest + 1 })));
  const resized = (width, height) => {
    gl.makeCurrent();
    const refused = refusal(() => gl.resizeDrawingBuffer(width, height));
    const { width: kept, height: keptHeight } = probe.drawingTexture(gl);
    return { refused, size: [kept, keptHeight], errors: errors() };
  };
  row('a resize to 2^31-1 high', () => resized(1, top));
  row('a resize to the largest width', () => {
    const { refused, size, errors: seen } = resized(largest, 1);
    return { refused, widthIsTheLargest: size[0] === largest, errors: seen };
  });
}

const green = [0, 255, 0, 255];
const untouched = (pixels) => new Array(pixels * 4).fill(7);
const refused = { errors: [GL.INVALID_VALUE, GL.NO_ERROR] };
const accepted = { errors: [GL.NO_ERROR, GL.NO_ERROR] };
const readRefused = (pixels) => ({ ...refused, bytes: untouched(pixels) });
const readClipped = (...pixels) => ({ ...accepted, bytes: pixels.flat() });
const seven = [7, 7, 7, 7];
const blue = [0, 0, 255, 255];

const expected = {
  'read at x 2^31-1': readRefused(1),
  'read at y 2^31-1': readRefused(1),
  'read at x 2^31-2': readClipped(seven),
  'read at y 2^31-2': readClipped(seven),
  'read at the lowest x': readClipped(seven),
  'read from -1, -1': readClipped(seven, seven, seven, green),
  'read past the right end': readClipped(green, green, seven, seven),
  'read past the top': readClipped(green, seven, seven),
  'read into a pack buffer at x 2^31-1': refused,
  'read into a pack buffer of a width that wraps': refused,
  'read into a pack buffer of 2^29 by 8 pixels': refused,
  'read into a pack buffer of rows 2^31 bytes apart': refused,
  'update at x 2^31-1': refused,
  'update at y 2^31-1': refused,
  'update at x 2^31-2': refused,
  'update at y 2^31-2': refused,
  'update at x -1': refused,
  'update at y -1': refused,
  'update past the corner': refused,
  'update of the last texel': accepted,
  'update from an unpack buffer at x 2^31-1': refused,
  'update from an unpack buffer of rows 2^31 bytes apart': refused,
  'an image given no pixels under that row length': accepted,
  // Only the last texel was written: the refused updates changed nothing.
  'the texture after the updates': { ...accepted, bytes: [...new Array(60).fill(0), 1, 2, 3, 4] },
  'an image 2^31-1 wide': refused,
  'an image 2^31-1 high': refused,
  'an image one wider than the largest': refused,
  'an image of the largest width': accepted,
  'a level 1 image wider than half the largest': refused,
  'a cube face 2^31-1 on each side': refused,
  'a volume 2^31-1 wide': refused,
  'a volume 2^31-1 deep': refused,
  'a volume one deeper than the largest': refused,
  'an array of 2^31-1 layers': refused,
  'an array of the most layers': accepted,
  'buffer bytes at the highest offset': refused,
  'buffer bytes whose end wraps': refused,
  'buffer bytes past the end': refused,
  'buffer bytes at offset -1': refused,
  'the last buffer bytes': accepted,
  'a blit from a source 2^32-1 wide': { ...refused, first: green },
  'a blit into a target 2^32-1 high': { ...refused, first: green },
  'a blit into a target whose sides run backwards past the range': { ...refused, first: green },
  'a blit from 2^31-2 to 2^31-1': { ...accepted, first: green },
  'a blit of the whole source': { ...accepted, first: blue },
  'a drawing buffer 2^31-1 wide': 'RangeError: VideoGl: the width and height must not exceed {largest}',
  'a drawing buffer one higher than the largest': 'RangeError: VideoGl: the width and height must not exceed {largest}',
  'a resize to 2^31-1 high': {
    refused: 'RangeError: resizeDrawingBuffer: the width and height must not exceed {largest}', size: [3, 2],
    ...accepted,
  },
  'a resize to the largest width': { refused: null, widthIsTheLargest: true, ...accepted },
};

test('reads, uploads, copies and buffer updates at offsets 2^31-1, 2^31-2, -1 and past the ends', () =>
  assertRows(transferRows, expected));
