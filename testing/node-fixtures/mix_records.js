'use strict';
// The records of a mix as the application sends them to the engine: audio records with a steady
// beat grid, mix tracks with cues and a mix map, transitions between them and the project record.
// Each helper returns the record it made, so that a caller can edit the field it is about.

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

  // A track of `beats` beats at `bpm` from `firstBeatTime` in the file.
  addAudio(key, filePath, { bpm = 120, beats = 32, firstBeatTime = 0, sampleRate = 44100 } = {}) {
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

module.exports = { MixRecords };
