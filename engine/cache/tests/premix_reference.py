#!/usr/bin/python3
"""An independent rendition, in numpy, of a stretch request's premix.

Usage: premix_reference.py <input.json> <output.json>

The input is a list of cases, each naming the lane's rate, the source seconds per beat of its
segments, the clip's stems window, each stem control's level as a line a + b * beat, the files of
the source and stem planes (float32, the left plane then the right; frames from 0; a channel
that is absent misses), and the request. The output lists, per case, the premix's planes, its
preroll and whether every read was served.
"""
import json
import math
import sys

import numpy as np

RAMP = 2048
LEVEL_OF_STEM = {1: 1009, 2: 1012, 3: 1011, 4: 1010, 9: 1016}


def premix(c):
    rate = c["sampleRate"]
    count = math.floor(rate * 0.012 + 0.5)
    fade = (0.5 * np.cos(np.pi * np.arange(count) / count) + 0.5).astype(np.float32).astype(np.float64)
    state = {"complete": True}

    def level(control, beat):
        line = c["levels"].get(str(control))
        return -1.0 if line is None else line[0] + line[1] * beat

    def remainder(beat):
        top = max([0.0] + [level(k, beat) for k in (1009, 1012, 1011, 1010, 1016, 1017)])
        r = 1.0 - top
        if not r > 0:
            return r
        if level(1008, beat) > 0:
            return 0.0
        lo, hi = c["window"]
        return r if lo <= beat < hi else 0.0

    def fetch(channel, first, frames):
        path = c["sources"].get(str(channel))
        if path is None:
            state["complete"] = False
            return None
        planes = np.fromfile(path, dtype=np.float32).astype(np.float64).reshape(2, -1)
        out = np.zeros((2, frames))
        lo, hi = max(first, 0), min(first + frames, len(planes[0]))
        if hi > lo:
            out[:, lo - first:hi - first] = planes[:, lo:hi]
        return out

    def gains(frames, start_beat, segment, gain_at):
        per_frame = 1.0 / rate / c["segments"][segment]
        g = np.zeros(frames)
        beat = start_beat
        for first in range(0, frames, RAMP):
            block = min(RAMP, frames - first)
            after = beat + block * per_frame
            g0, g1 = gain_at(beat), gain_at(after)
            g[first:first + block] = g0 + np.arange(block) * (g1 - g0) / block
            beat = after
        return g

    def mix(read):
        frames = read["count"]
        if read["fullMix"]:
            planes = fetch(0, read["first"], frames)
            return np.zeros((2, frames)) if planes is None else planes
        out = np.zeros((2, frames))
        if read["stemsFallback"]:
            planes = fetch(0, read["first"], frames)
            if planes is not None:
                out += planes * gains(frames, read["startBeat"], read["segment"], remainder)
        for stem in read["stems"]:
            planes = fetch(stem, read["first"], frames)
            if planes is None:
                if not c["missIsSilence"]:
                    continue
                planes = np.zeros((2, frames))
            control = LEVEL_OF_STEM.get(stem, 1017)
            out += planes * gains(frames, read["startBeat"], read["segment"],
                                  lambda beat: max(level(control, beat), 0.0))
        return out

    r = c["request"]
    main_frames = r["read"]["count"]
    main = mix(r["read"])
    if r["jump"] is not None:
        incoming = mix(r["jump"]["read"])
        if incoming.shape[1] < main_frames:
            incoming = np.pad(incoming, ((0, 0), (0, main_frames - incoming.shape[1])))
        start = min(max(r["jump"]["after"], 0), main_frames)
        span = main_frames - start
        faded = min(span, len(fade))
        main[:, start:start + faded] = main[:, start:start + faded] * fade[:faded] + incoming[:, :faded] * (1 - fade[:faded])
        main[:, start + faded:main_frames] = incoming[:, faded:span]
    drop = min(max(r["skip"], 0), main_frames)
    main = main[:, drop:]
    frames = max(r["frames"], 0)
    out = np.zeros((2, frames))
    kept = min(frames, main.shape[1])
    out[:, :kept] = main[:, :kept]
    answer = {"left": out[0].tolist(), "right": out[1].tolist(), "prerollLeft": [], "prerollRight": []}
    if r["leadIn"] is not None:
        pre = mix(r["leadIn"])
        answer["prerollLeft"], answer["prerollRight"] = pre[0].tolist(), pre[1].tolist()
    answer["complete"] = state["complete"]
    return answer


def main(source, target):
    json.dump([premix(c) for c in json.load(open(source))], open(target, "w"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
