#!/usr/bin/python3
"""An independent rendition, in numpy, of the stem segment files that the mask network gives.

Usage: stem_oracle.py <input.json>

The mask network separates every source s as b_s x its input (b = 0.1 drums, 0.2 bass, 0.3 other,
0.4 vocals); the worker writes the stems in the order vocals, bass, drums, other, and a segment
file holds them plane after plane, each channel's frames as little-endian float32.

The input is a list of cases, each naming the input planes (float32 files, one per channel, the
audio the separation was given), the first input frame of the segment, its frame count and the
file to write the segment's expected planes to.
"""
import json
import sys

import numpy as np

GAINS = {"drums": 0.1, "bass": 0.2, "other": 0.3, "vocals": 0.4}
WORKER_ORDER = ["vocals", "bass", "drums", "other"]


def segment(case):
    channels = [np.fromfile(path, dtype="<f4") for path in case["inputs"]]
    first, frames = case["first"], case["frames"]
    planes = []
    for stem in WORKER_ORDER:
        gain = np.float32(GAINS[stem])
        for channel in channels:
            planes.append(gain * channel[first:first + frames])
    np.concatenate(planes).astype("<f4").tofile(case["output"])


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        for case in json.load(source):
            segment(case)


if __name__ == "__main__":
    main()
