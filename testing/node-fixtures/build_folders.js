'use strict';
// The build's folders that the add-on tests take from the environment, where it does not name them:
// those of the build in build/ of this repository (TSO_OUT_DIR build/out, TSO_TEST_DIR the tests/
// beside it, TSO_SOURCE_DIR the repository), as scripts/test sets them. Required first by each test
// file, so that `node --test path/to/file.test.js` runs after a build alone; the processes that a
// test starts inherit them.
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
process.env.TSO_SOURCE_DIR ??= root;
process.env.TSO_OUT_DIR ??= path.join(root, 'build', 'out');
process.env.TSO_TEST_DIR ??= path.join(path.dirname(process.env.TSO_OUT_DIR), 'tests');
