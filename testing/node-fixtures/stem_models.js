'use strict';
// The tiny generated mask network under every model file name the stem worker looks for, in the
// fixture folder's "models" folder (made once per folder).
const fs = require('node:fs');
const path = require('node:path');

const modelFiles = [['demucs_mask', 'htdemucs.onnx'], ['demucs_mask', 'htdemucs_fast.onnx'],
  ['mdx_vocals_gain0', 'mdx_vocals.onnx'], ['mdx_instrumental_gain0', 'mdx_instrumental.onnx']];

function stemModelsFolder(folder) {
  const models = folder.path('models');
  if (fs.existsSync(models)) return models;
  fs.mkdirSync(models, { recursive: true });
  const testModels = path.join(process.env.TSO_TEST_DIR, '..', 'test-models');
  for (const [from, to] of modelFiles) fs.copyFileSync(path.join(testModels, `${from}.onnx`), path.join(models, to));
  return models;
}

module.exports = { stemModelsFolder };
