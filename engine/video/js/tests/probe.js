'use strict';
// The test add-on and a VideoGl on the system's GL libraries (an empty library directory).
const path = require('node:path');

const probe = require(path.join(process.env.TSO_TEST_DIR, 'video_js_probe.node'));

function makeGl(options = {}) {
  return new probe.VideoGl({ libraryDirectory: '', width: 3, height: 2, ...options });
}

module.exports = { probe, makeGl };
