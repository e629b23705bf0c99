'use strict';
// Strides of glVertexAttribPointer, from tight to 2^31-1, over buffers too short for them and long
// enough: GL reports a stride back in 16 bits, so the draw checks step by the stride the caller
// gave, kept per vertex array object; a stride past the context's largest (a GL ES 3.1 limit that
// Mesa does not enforce) or a negative one is refused at once. A GL ES 3.0 context sets no largest
// stride: there the draw refuses what the buffer cannot hold.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');

const { assertRows } = require('./child_rows.js');
const GL = require('./gl_constants.js');

// Runs in the child. Each row answers GL's next error after its glVertexAttribPointer calls and
// after its draw, and the pixels drawn over red.
function strideRows({ makeGl, programOf, GL, row }) {
  const gl = makeGl();
  const shaders = [[GL.VERTEX_SHADER, `#version 300 es
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }`], [GL.FRAGMENT_SHADER, `#version 300 es
precision mediump float;
out vec4 colour;
void main() { colour = vec4(0.0, 0.0, 1.0, 1.0); }`]];
  const program = programOf(gl, shaders);
  gl.glBindAttribLocation(program, 0, 'position');
  gl.glLinkProgram(program);
  gl.glUseProgram(program);
  gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
  gl.glViewport(0, 0, 3, 2);

  // A vertex array object of its own, whose attribute 0 reads a buffer holding the three corners
  // of a triangle over the whole picture `stride` bytes apart, zeros between them, `bytes` long.
  const vertexArray = (stride, bytes = Math.max(stride, 8) * 2 + 8) => {
    const array = gl.glGenVertexArrays();
    gl.glBindVertexArray(array);
    const data = new Uint8Array(bytes);
    const corners = [[-1, -1], [3, -1], [-1, 3]];
    corners.forEach((corner, i) => {
      const at = i * Math.max(stride, 8);
      if (at + 8 <= bytes) data.set(new Uint8Array(new Float32Array(corner).buffer), at);
    });
    gl.glBindBuffer(GL.ARRAY_BUFFER, gl.glGenBuffers());
    gl.glBufferData(GL.ARRAY_BUFFER, data, GL.STATIC_DRAW);
    gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, stride, 0);
    const pointer = gl.glGetError();
    gl.glEnableVertexAttribArray(0);
    return { array, pointer };
  };
  const drawn = (pointer, draw = () => gl.glDrawArrays(GL.TRIANGLES, 0, 3)) => {
    gl.glClearColor(1, 0, 0, 1);
    gl.glClear(GL.COLOR_BUFFER_BIT);
    draw();
    const error = gl.glGetError();
    const pixels = new Uint8Array(24);
    gl.readDrawingBuffer(pixels);
    return { pointer, draw: error, pixels: [...pixels] };
  };
  const overShortBuffer = (stride) => drawn(vertexArray(stride, 24).pointer);

  const [major, minor] = [gl.glGetIntegerv(GL.MAJOR_VERSION), gl.glGetIntegerv(GL.MINOR_VERSION)];
  const limited = major > 3 || (major === 3 && minor >= 1);
  row('GL ES 3.1 or later', () => limited);
  if (limited) row('the largest stride', () => gl.glGetIntegerv(GL.MAX_VERTEX_ATTRIB_STRIDE));
  // GL gives INVALID_VALUE for a negative stride itself, yet Mesa still sets the attribute's buffer
  // and stride, which a draw then reads: the binding refuses it before GL.
  for (const stride of [0, 8, 255, 2048, 2049, 32767, 32768, 65536, 2 ** 31 - 1, -1, -(2 ** 31)]) {
    row(`a stride of ${stride} over 24 bytes`, () => overShortBuffer(stride));
  }
  row('a stride of 2048 over a buffer long enough', () => drawn(vertexArray(2048).pointer));
  row('a stride of 2048 over a buffer a byte short', () => drawn(vertexArray(2048, 2048 * 2 + 7).pointer));
  row('a stride of 40000 over a buffer long enough', () => drawn(vertexArray(40000).pointer));
  row('a stride of 32768 over 24 bytes, drawn by elements', () => {
    const { pointer } = vertexArray(32768, 24);
    gl.glBindBuffer(GL.ELEMENT_ARRAY_BUFFER, gl.glGenBuffers());
    gl.glBufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint16Array([0, 1, 2]), GL.STATIC_DRAW);
    return drawn(pointer, () => gl.glDrawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0));
  });
  row('a stride of 65536 after a tight one over 24 bytes', () => {
    vertexArray(8, 24);
    gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, 65536, 0);
    return drawn(gl.glGetError());
  });
  // GL refuses a size of 5 and keeps the stride before; the one this call gave does not count.
  row('a call GL refuses after a stride of 2000 over 24 bytes', () => {
    vertexArray(2000, 24);
    gl.glVertexAttribPointer(0, 5, GL.FLOAT, false, 8, 0);
    return drawn(gl.glGetError());
  });
  row('a call GL refuses after a stride of 40000 over 24 bytes', () => {
    vertexArray(40000, 24);
    gl.glVertexAttribPointer(0, 5, GL.FLOAT, false, 8, 0);
    return drawn(gl.glGetError());
  });
  // Refused, a call whose stride has the low 16 bits of the one GL keeps, or others, still leaves
  // that whole stride.
  for (const refusedStride of [8, 16]) {
    row(`a call GL refuses with a stride of ${refusedStride} after one of 65544 over 24 bytes`, () => {
      vertexArray(65544, 24);
      gl.glVertexAttribPointer(0, 5, GL.FLOAT, false, refusedStride, 0);
      return drawn(gl.glGetError());
    });
  }
  row('an error GL raised before a stride is given, then the next', () => {
    gl.glEnable(0xffff);
    gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, 8, 0);
    return [gl.glGetError(), gl.glGetError()];
  });
  // Each vertex array object keeps its own stride: 65536 on the first reads back as 0, which is what
  // the second was given.
  const first = vertexArray(65536, 24);
  const second = vertexArray(0, 24);
  row('the second of two vertex array objects, tightly packed', () => drawn(second.pointer));
  row('the first of them bound again, 65536 bytes apart', () => {
    gl.glBindVertexArray(first.array);
    return drawn(first.pointer);
  });
  row('the default vertex array object after both', () => {
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL.ARRAY_BUFFER, gl.glGenBuffers());
    gl.glBufferData(GL.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), GL.STATIC_DRAW);
    gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
    gl.glEnableVertexAttribArray(0);
    return drawn(gl.glGetError());
  });
}

const red = [255, 0, 0, 255];
const blue = [0, 0, 255, 255];
const drawn = { pointer: GL.NO_ERROR, draw: GL.NO_ERROR, pixels: new Array(6).fill(blue).flat() };
const refusedAtDraw = { pointer: GL.NO_ERROR, draw: GL.INVALID_OPERATION, pixels: new Array(6).fill(red).flat() };
// Refused at the pointer call, the attribute is left without a buffer, which refuses the draw too.
const refusedAtPointer = { ...refusedAtDraw, pointer: GL.INVALID_VALUE };

const sharedRows = {
  'a stride of 0 over 24 bytes': drawn,
  'a stride of 8 over 24 bytes': drawn,
  'a stride of 255 over 24 bytes': refusedAtDraw,
  'a stride of 2048 over 24 bytes': refusedAtDraw,
};
const laterRows = (firstBoundAgain) => ({
  'a call GL refuses after a stride of 2000 over 24 bytes': { ...refusedAtDraw, pointer: GL.INVALID_VALUE },
  'a call GL refuses after a stride of 40000 over 24 bytes': { ...refusedAtDraw, pointer: GL.INVALID_VALUE },
  'a call GL refuses with a stride of 8 after one of 65544 over 24 bytes': { ...refusedAtDraw, pointer: GL.INVALID_VALUE },
  'a call GL refuses with a stride of 16 after one of 65544 over 24 bytes': { ...refusedAtDraw, pointer: GL.INVALID_VALUE },
  'an error GL raised before a stride is given, then the next': [GL.INVALID_ENUM, GL.NO_ERROR],
  'the second of two vertex array objects, tightly packed': drawn,
  'the first of them bound again, 65536 bytes apart': firstBoundAgain,
  'the default vertex array object after both': drawn,
});

test('strides on a GL ES 3.1 context: past the largest refused at once, the others checked at the draw', () =>
  assertRows(strideRows, {
    'GL ES 3.1 or later': true,
    'the largest stride': 2048,
    ...sharedRows,
    'a stride of 2049 over 24 bytes': refusedAtPointer,
    'a stride of 32767 over 24 bytes': refusedAtPointer,
    'a stride of 32768 over 24 bytes': refusedAtPointer,
    'a stride of 65536 over 24 bytes': refusedAtPointer,
    'a stride of 2147483647 over 24 bytes': refusedAtPointer,
    'a stride of -1 over 24 bytes': refusedAtPointer,
    'a stride of -2147483648 over 24 bytes': refusedAtPointer,
    'a stride of 2048 over a buffer long enough': drawn,
    'a stride of 2048 over a buffer a byte short': refusedAtDraw,
    'a stride of 40000 over a buffer long enough': refusedAtPointer,
    'a stride of 32768 over 24 bytes, drawn by elements': refusedAtPointer,
    // Refused, it leaves the tight stride before.
    'a stride of 65536 after a tight one over 24 bytes': { ...drawn, pointer: GL.INVALID_VALUE },
    ...laterRows(refusedAtPointer),
  }));

test('strides on a GL ES 3.0 context: any stride reaches GL, and the draw steps by it', () =>
  assertRows(strideRows, {
    'GL ES 3.1 or later': false,
    ...sharedRows,
    'a stride of 2049 over 24 bytes': refusedAtDraw,
    'a stride of 32767 over 24 bytes': refusedAtDraw,
    'a stride of 32768 over 24 bytes': refusedAtDraw,
    'a stride of 65536 over 24 bytes': refusedAtDraw,
    'a stride of 2147483647 over 24 bytes': refusedAtDraw,
    'a stride of -1 over 24 bytes': refusedAtPointer,
    'a stride of -2147483648 over 24 bytes': refusedAtPointer,
    'a stride of 2048 over a buffer long enough': drawn,
    'a stride of 2048 over a buffer a byte short': refusedAtDraw,
    'a stride of 40000 over a buffer long enough': drawn,
    'a stride of 32768 over 24 bytes, drawn by elements': refusedAtDraw,
    'a stride of 65536 after a tight one over 24 bytes': refusedAtDraw,
    ...laterRows(refusedAtDraw),
  }, { env: { MESA_GLES_VERSION_OVERRIDE: '3.0' } }));
