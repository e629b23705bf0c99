'use strict';
// The records of a mix as the application sends them to the engine: audio records with a steady
// beat grid, mix tracks with cues and a mix map, transitions between them and the project record.
// Each helper returns the record it made, so that a caller can edit the field it is about.
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');

// The sample rate of a file's first audio stream, as ffprobe reads it.
function fileSampleRate(filePath) {
  const answer = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries',
    'stream=sample_rate', '-print_format', 'json', filePath]).toString());
  const rate = Number(answer.streams && answer.streams[0] && answer.streams[0].sample_rate);
  if (!(rate > 0)) throw new Error(`${filePath} has no audio stream with a sample rate`);
  return rate;
}

class MixRecords {
  constructor() {
    this.records = new Map();
    this.record('project', 'project', { mixList: [], jingleList: [] });
  }

  record(table, key, value) {
    const id = `${table}/${key}`;
    if (value !== undefined) this.records.set(id, { table, key, record: value });
    return this.records.get(id).record;
  }

  // A track of `beats` beats at `bpm` from `firstBeatTime` in the file. Its sample rate is the
  // file's own, as the application records it; a stream's URL names no file here, so its caller
  // gives the rate.
  addAudio(key, filePath, { bpm = 120, beats = 32, firstBeatTime = 0, sampleRate } = {}) {
    if (sampleRate === undefined) {
      if (!fs.existsSync(filePath)) throw new Error(`audio ${key}: give the sample rate of ${filePath}`);
      sampleRate = fileSampleRate(filePath);
    }
    const beatData = [];
    for (let nr = 0; nr < beats; nr += 1) {
      beatData.push({ nr, time: firstBeatTime + (nr * 60) / bpm, type: 0, phraseNr: 0 });
    }
    return this.record('audio', key, {
      filePath, sampleRate, bpm, duration: firstBeatTime + (beats * 60) / bpm, beatQuantize: true, beatData,
    });
  }

  // A mix track of the audio from its start cue to its end cue (beats); `mixBpm` -1 plays it at its
  // own tempo.
  addMixTrack(key, audioKey, { startCue = 0, endCue = null, mixBpm = -1, channel = -1 } = {}) {
    const audio = this.record('audio', audioKey);
    const beats = audio.beatData;
    const mixMap = beats.map((beat, i) => ({
      time: beat.time,
      duration: i + 1 < beats.length ? beats[i + 1].time - beat.time : 60 / audio.bpm,
      trackBeatIx: i,
    }));
    const systemCuePoints = [{ beat: startCue, type: 0, cueKey: `${key}/start` }];
    const end = endCue === null ? Math.max(1, beats.length - 1 - 16) : endCue;
    systemCuePoints.push({ beat: end, type: 0, cueKey: `${key}/end` });
    this.record('project', 'project').mixList.push(key);
    return this.record('mixData', key, { libraryKey: audioKey, channel, mixBpm, mixMap, cueData: { systemCuePoints } });
  }

  // A transition of `duration` beats out of the mix track, made of the named effects. As the
  // application writes it, it is anchored at the track's end cue (mixTrackAnchor 1), where the
  // timeline places it: the effects run over the transition, not over the track's first beats.
  addTransition(key, fromTrackKey, duration, effectNames) {
    const effects = effectNames.map((effectName) => ({ effectName, effectParams: {} }));
    return this.record('autoEffects', key, {
      mixTrackKey: fromTrackKey, mixTrackAnchor: 1, duration, effectOffset: 0, effects,
    });
  }

  // An effect on the mix track over `duration` beats from its beat `effectOffset`; an effectType
  // that is the id of a multi-effect of the project switches that multi-effect on meanwhile.
  addTrackEffect(key, trackKey, { effectOffset = 0, duration = 16, effectType = '', effects = [] } = {}) {
    return this.record('trackEffects', key, { mixTrackKey: trackKey, effectOffset, duration, effectType, effects });
  }

  upserts() {
    return [...this.records.values()].map(({ table, key, record }) => ({ table, key, record }));
  }

  loadProject(epoch, rev) {
    return JSON.stringify({ type: 'loadProject', epoch, rev, records: { upserts: this.upserts(), removes: [] } });
  }
}

module.exports = { MixRecords, fileSampleRate };
