'use strict';
// The mix that the render thread's free counts play and export, for the counted child processes
// to require: four tracks of one file (or of one file each) with transitions of three kinds and,
// with the effects library, a TSO FX multi-effect on every lane that two track effects switch on.
// The tracks play at their own tempo of 120 BPM unless a mix tempo is given (stretched clips), and
// their audio keys may carry a prefix (long keys). And the assets
// folder of that multi-effect's preset (a trim of 12 dB) and of another (a trim of 6 dB, for a
// second multi-effect that edits add), beside the library's empty plug-in folder.
const fs = require('node:fs');
const path = require('node:path');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

function effectsAssets(folder) {
  const assets = folder.path('assets');
  fs.mkdirSync(path.join(assets, 'presets', 'TSO FX'), { recursive: true });
  fs.mkdirSync(path.join(assets, 'presets', 'Empty'), { recursive: true });
  fs.writeFileSync(path.join(assets, 'presets', 'TSO FX', 'trim.tsofx.json'), JSON.stringify({
    format: 'tsofx.preset', formatVersion: 1, id: 'quiet', name: 'Quiet',
    rack: { chain: [{ id: 'trim', type: 'tso.trim', params: { level: -12 } }] },
  }));
  fs.writeFileSync(path.join(assets, 'presets', 'TSO FX', 'trim-less.tsofx.json'), JSON.stringify({
    format: 'tsofx.preset', formatVersion: 1, id: 'less', name: 'Less',
    rack: { chain: [{ id: 'trim', type: 'tso.trim', params: { level: -6 } }] },
  }));
  return assets;
}

// The records and the first mix track's record (which edits send again). FILES: one path for every
// track, or one per track.
function fourTrackMix(files, effects, { keyPrefix = '', mixBpm = -1 } = {}) {
  const mix = new MixRecords();
  const kinds = ['AE_EchoTransitionWithVSTSupport', 'AE_ReverbTransition', 'AE_DownSweepNoiseTransition'];
  let first;
  for (let i = 0; i < 4; i += 1) {
    const file = Array.isArray(files) ? files[i % files.length] : files;
    mix.addAudio(`${keyPrefix}a${i}`, file, { beats: 60 });
    const track = mix.addMixTrack(`m${i}`, `${keyPrefix}a${i}`,
      { startCue: i === 0 ? 0 : 4, endCue: i === 0 ? 9 : 20, mixBpm });
    if (i === 0) first = track;
    if (i < 3) mix.addTransition(`t${i}`, `m${i}`, 8, [kinds[i], 'AE_CrossFade']);
  }
  if (effects) {
    mix.record('project', 'project').multiEffectList = [{ id: 'fx1', name: 'trim.tsofx.json', enabled: true,
      channelList: [0, 1, 2, 3].map((channelNr) => ({ channelNr, instanceId: `fx1-${channelNr}` })) }];
    mix.addTrackEffect('fx-on', 'm0', { effectOffset: 2, duration: 8, effectType: 'fx1' });
    mix.addTrackEffect('fx-on-1', 'm1', { effectOffset: 4, duration: 8, effectType: 'fx1' });
  }
  return { mix, first };
}

module.exports = { effectsAssets, fourTrackMix };
