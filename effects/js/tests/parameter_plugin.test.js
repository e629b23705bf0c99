'use strict';
// The parameter and plug-in methods of class Fxrack that need no plug-in host: layouts, parameter
// changes and values, the refusals of loads before the host runs, states and the parameter-changed
// function.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fxrack, logText, waitForLog } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const someId = '0f8fad5b-d9cb-469f-a165-70867728950e';

function throwsWith(call, type, message) {
  assert.throws(call, (error) => {
    assert.strictEqual(error.constructor, type, message);
    assert.strictEqual(error.message, message);
    return true;
  });
}

test('the three layout methods give each stage its parameters', () => {
  const rack = new Fxrack();
  const layouts = [
    rack.getEffectBlockParameterLayout(5),
    rack.getProductionEffectsParameterLayout(5),
    rack.getTransitionEffectsParameterLayout(5),
  ];
  assert.ok(layouts[0].some((parameter) => parameter.parameterId === 'effect_block_dry_wet'));
  assert.ok(layouts[1].some((parameter) => parameter.parameterId === 'production_effects_limiter_ceiling'));
  assert.ok(layouts[2].some((parameter) => parameter.parameterId === 'transition_effect_delay_time'));
  for (const parameter of layouts.flat()) {
    const keys = Object.keys(parameter);
    assert.deepStrictEqual(keys.slice(0, 6), ['name', 'parameterId', 'type', 'min', 'max', 'default']);
    assert.deepStrictEqual(keys.slice(6).filter((key) => !['center', 'options', 'numSteps'].includes(key)), []);
    // Whole-number kinds show whole numbers.
    if (parameter.type !== 0 && parameter.type !== 4) {
      for (const key of ['min', 'max', 'default']) assert.ok(Number.isInteger(parameter[key]), `${parameter.parameterId} ${key}`);
    }
  }
  const choice = layouts[0].find((parameter) => parameter.type === 3);
  assert.ok(Array.isArray(choice.options) && choice.options.length > 0);

  throwsWith(() => rack.getEffectBlockParameterLayout('5'), TypeError,
    'Wrong argument type received for argument index 0, expected type Number');
  throwsWith(() => rack.getTransitionEffectsParameterLayout(), TypeError, 'Wrong number of arguments, expected 1');
});

test('setParameters applies good entries, skips bad ones and refuses non-objects', async () => {
  const rack = new Fxrack();
  assert.strictEqual(rack.setParameters(0, [
    { parameterId: 'effect_block_dry_wet', parameterName: 'effect_block_effect0', value: 0.75 },
    { parameterName: 'effect_block_enabled', value: true },
    { value: 1 },
    { parameterId: 'effect_block_effect0', value: '1' },
    { parameterId: 'effect_block_effect0', value: 0.9, pluginId: someId.toUpperCase() },
  ]), null);
  assert.strictEqual(rack.getParameterValue(0, '', 'effect_block_dry_wet'), 0.75);
  assert.strictEqual(rack.getParameterValue(0, '', 'effect_block_enabled'), 1);
  // parameterId won over parameterName, and the skipped entries changed nothing.
  assert.strictEqual(rack.getParameterValue(0, '', 'effect_block_effect0'), 0.5);
  assert.ok(await waitForLog("Missing parameter property 'parameterId' or 'parameterName' in [Object]{ \"value\": 1 }"));
  assert.ok(logText().includes("Incorrect types for parameter properties 'parameterId/parameterName' or 'value' in "));
  assert.ok(logText().includes(`Invalid pluginId detected: ${someId.toUpperCase()} in `));

  throwsWith(() => rack.setParameters(0, [{ parameterId: 'effect_block_dry_wet', value: 0.1 }, 7]), TypeError,
    'Parameters should be objects, with 7');
  assert.strictEqual(rack.getParameterValue(0, '', 'effect_block_dry_wet'), 0.75);
  throwsWith(() => rack.setParameters(0), TypeError, 'Wrong number of arguments, expected 2');
  throwsWith(() => rack.setParameters(0, 'x'), TypeError, 'Wrong argument type received for argument index 1, expected type Object');
});

test('parameter reads and plug-in methods check their arguments', () => {
  const rack = new Fxrack();
  const cases = [
    [() => rack.getParameterValue(0, ''), 'Wrong number of arguments, expected 3'],
    [() => rack.getParameterValue(0, 1, 'x'), 'Wrong argument type received for argument index 1, expected type String'],
    [() => rack.getPluginParameterValueAsText(0, '', 2), 'Wrong argument type received for argument index 2, expected type String'],
    [() => rack.loadPlugin(0, 'TsoGain'), 'Wrong number of arguments, expected 3'],
    [() => rack.loadPlugin(0, 'TsoGain', 'VST3', someId, 5), 'Wrong argument type received for argument index 4, expected type Object'],
    [() => rack.loadPluginAsync('0', 'TsoGain', 'VST3'), 'Wrong argument type received for argument index 0, expected type Number'],
    [() => rack.removePlugin(0), 'Wrong number of arguments, expected 2'],
    [() => rack.enablePluginProcessing(0, someId, 1), 'Wrong argument type received for argument index 2, expected type Boolean'],
    [() => rack.setPluginState(0, someId), 'Wrong number of arguments, expected 3'],
    [() => rack.getPluginState(0, 3), 'Wrong argument type received for argument index 1, expected type String'],
    [() => rack.supplyParameterChangedCallback({}), 'Wrong argument type received for argument index 0, expected type Function'],
  ];
  for (const [call, message] of cases) throwsWith(call, TypeError, message);
  assert.strictEqual(rack.getParameterValue(0, '', 'no_such_parameter'), 0);
  assert.strictEqual(typeof rack.getPluginParameterValueAsText(0, someId, 'gain'), 'string');
  assert.strictEqual(rack.supplyParameterChangedCallback(() => {}), null);
});

test('before the plug-in host runs, loads come back refused as objects', () => {
  const rack = new Fxrack();
  const refused = { errorMessage: 'The plugin host is not running' };
  assert.deepStrictEqual(rack.loadPlugin(0, 'TsoGain', 'VST3'), refused);
  // Not a promise: the refusal itself.
  assert.deepStrictEqual(rack.loadPluginAsync(1, 'TsoGain', 'VST3', someId, null), refused);
  assert.deepStrictEqual(rack.removePlugin(0, someId), { errorMessage: `No plugin found for plugin id ${someId}` });
});

test('a plug-in state text is applied only when it decodes whole', () => {
  const rack = new Fxrack();
  // Three bytes take four characters; a text cut short, run long or with a foreign character is
  // refused, as is one without its count.
  const refusedTexts = ['abc', '', '4.', '3.abc', '3.abcde', '3.a*cd', 'x3.abcd', '.abcd'];
  for (const text of refusedTexts) {
    throwsWith(() => rack.setPluginState(0, someId, text), TypeError, `Failed open preset state for ${someId}`);
  }
  // A well-formed state for a plug-in the lane does not hold: the engine's answer, not an exception.
  const answer = rack.setPluginState(0, someId, '3.abcd');
  assert.ok(answer.errorMessage.length > 0);
  assert.ok(logText().includes(`Failed to set plugin state for ${someId}: ${answer.errorMessage}`));
  const state = rack.getPluginState(0, someId);
  assert.ok(state.errorMessage.length > 0);
  assert.ok(!('data' in state));
});
