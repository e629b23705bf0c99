'use strict';
// The list uniforms when converting an argument runs JavaScript that calls back into the same
// VideoGl: a location's valueOf, an element's valueOf or getter that sends another list (which
// needs far more scratch storage than the first), a getter that lengthens the list while it is
// read, a valueOf that detaches the buffer of the typed array being sent. Each draws what the plain
// call draws, or for the detached array what no call draws; GL never reads freed storage. Each
// method runs in a process of its own, since reading freed storage can take the process down.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { assertRows } = require('./child_rows.js');
const { makeGl } = require('./probe.js');
const GL = require('./gl_constants.js');

// Runs in the child (with gc exposed), for one method. Each row sets the whole uniform (`size`
// values) to zeros, makes its call, and answers the first pixel drawn and GL's next error.
function listRows({ makeGl, programOf, GL, row }, { method, declaration, colour, values, size = values.length, matrix, ints }) {
  const gl = makeGl();
  const shaders = [[GL.VERTEX_SHADER, `#version 300 es
void main() {
  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1), 0.0, 1.0);
}`], [GL.FRAGMENT_SHADER, `#version 300 es
precision highp float;
uniform ${declaration};
out vec4 colour;
void main() { colour = ${colour}; }`]];
  const program = programOf(gl, shaders);
  gl.glLinkProgram(program);
  gl.glUseProgram(program);
  const at = gl.glGetUniformLocation(program, 'u');
  const send = (location, list) => (matrix ? gl[method](location, false, list) : gl[method](location, list));
  const drawn = (call) => {
    send(at, new Array(size).fill(0));
    call();
    gl.glBindFramebuffer(GL.FRAMEBUFFER, gl.drawingBufferFramebuffer());
    gl.glViewport(0, 0, 3, 2);
    gl.glDrawArrays(GL.TRIANGLES, 0, 3);
    const pixels = new Uint8Array(24);
    gl.readDrawingBuffer(pixels);
    return { pixel: [...pixels.subarray(0, 4)], error: gl.glGetError() };
  };
  // Lists long enough that the storage of either kind of list must grow, at a location GL ignores;
  // sent in their place, they would also fill the elements of the uniform past the list.
  const sendAnother = () => {
    gl.glUniform1fv(-1, new Array(50000).fill(1));
    gl.glUniform1iv(-1, new Array(50000).fill(255));
  };
  const withGetter = (get) => {
    const list = [...values];
    Object.defineProperty(list, 0, { get: () => get(list), enumerable: true });
    return list;
  };
  row('the plain call', () => drawn(() => send(at, values)));
  row('a location whose valueOf sends another list', () => drawn(() => send({
    valueOf() {
      sendAnother();
      return at;
    },
  }, values)));
  row('an element whose valueOf sends another list', () => drawn(() => send(at, [{
    valueOf() {
      sendAnother();
      return values[0];
    },
  }, ...values.slice(1)])));
  row('an element getter that sends another list', () => drawn(() => send(at, withGetter(() => {
    sendAnother();
    return values[0];
  }))));
  row('an element getter that lengthens the list', () => {
    let grown = false;
    return drawn(() => send(at, withGetter((list) => {
      if (!grown) list.push(...new Array(50000).fill(1));
      grown = true;
      return values[0];
    })));
  });
  row('a typed array whose buffer the location\'s valueOf detaches', () => {
    const list = ints ? new Int32Array(values) : new Float32Array(values);
    return drawn(() => send({
      valueOf() {
        structuredClone(list.buffer, { transfer: [list.buffer] });
        gc();
        return at;
      },
    }, list));
  });
}

// Each method's uniform, drawn as the first pixel: (0.25, 0.5, 0.75) or (64, 128, 191) of 255. The
// arrays have one element more than the list, which no call here sets, added to the blue.
const floats = [0.25, 0.5, 0.75];
const methods = [
  {
    method: 'glUniform1fv', declaration: 'float u[4]', colour: 'vec4(u[0], u[1], u[2] + u[3], 1.0)',
    values: floats, size: 4,
  },
  {
    method: 'glUniform2fv', declaration: 'vec2 u[3]', colour: 'vec4(u[0], u[1].x + u[2].x, 1.0)',
    values: [...floats, 0], size: 6,
  },
  { method: 'glUniform3fv', declaration: 'vec3 u', colour: 'vec4(u, 1.0)', values: floats },
  { method: 'glUniform4fv', declaration: 'vec4 u', colour: 'u', values: [...floats, 1] },
  {
    method: 'glUniform1iv', declaration: 'int u[4]',
    colour: 'vec4(float(u[0]), float(u[1]), float(u[2] + u[3]), 255.0) / 255.0',
    values: [64, 128, 191], size: 4, ints: true,
  },
  ...[2, 3, 4].map((n) => ({
    method: `glUniformMatrix${n}fv`, declaration: `mat${n} u`, matrix: true,
    colour: n === 2 ? 'vec4(u[0], u[1].x, 1.0)' : 'vec4(u[0].xyz, 1.0)',
    values: [...floats, ...new Array(n * n - 3).fill(0)],
  })),
];

const sent = { pixel: [64, 128, 191, 255], error: 0 };
const nothingSent = { pixel: [0, 0, 0, 255], error: 0 };

test('list uniforms whose arguments call back into the same VideoGl draw what the plain call draws',
  { concurrency: true }, (t) => Promise.all(methods.map((parameters) => t.test(parameters.method, () =>
    assertRows(`(context) => (${listRows})(context, ${JSON.stringify(parameters)})`, {
      'the plain call': sent,
      'a location whose valueOf sends another list': sent,
      'an element whose valueOf sends another list': sent,
      'an element getter that sends another list': sent,
      'an element getter that lengthens the list': sent,
      'a typed array whose buffer the location\'s valueOf detaches': nothingSent,
    }, { nodeOptions: ['--expose-gc'] })))));

// A context that does not follow WebGL's rules takes an offset without a bound buffer as an address,
// so both calls need one: it is looked for once every argument is converted, after any valueOf
// that unbinds it.
test('an offset needs a buffer still bound after its arguments are converted', () => {
  const gl = makeGl({ webglCompatibility: false });
  const unbinding = (target, value) => ({
    valueOf() {
      gl.glBindBuffer(target, 0);
      return value;
    },
  });
  gl.glBindBuffer(GL.ARRAY_BUFFER, gl.glGenBuffers());
  gl.glBufferData(GL.ARRAY_BUFFER, 64, GL.STATIC_DRAW);
  assert.throws(() => gl.glVertexAttribPointer(0, 2, GL.FLOAT, false, unbinding(GL.ARRAY_BUFFER, 8), 0x1000),
    { name: 'TypeError', message: 'glVertexAttribPointer: the offset needs a bound array buffer' });
  gl.glBindBuffer(GL.ELEMENT_ARRAY_BUFFER, gl.glGenBuffers());
  gl.glBufferData(GL.ELEMENT_ARRAY_BUFFER, 64, GL.STATIC_DRAW);
  assert.throws(() => gl.glDrawElements(GL.TRIANGLES, unbinding(GL.ELEMENT_ARRAY_BUFFER, 3), GL.UNSIGNED_SHORT, 0x10),
    { name: 'TypeError', message: 'glDrawElements: the offset needs a bound element array buffer' });
  assert.strictEqual(gl.glGetError(), GL.NO_ERROR);
});
