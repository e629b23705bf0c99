#!/usr/bin/python3
"""Independent renditions, in numpy, of the synth's equaliser and ducking formulas.

Usage: spectral_reference.py <mode> <input.json> <output.json>
  curve:     the block's EQ curve (the gain-curve kernel and the filter sweep) from its controls.
  sidechain: per block, the EQ's sidechain envelopes and gains from the source spectra.
  duck:      per sample, the voice-over ducking envelope and the ducked output.
"""
import json
import sys

import numpy as np


def smooth(x):
    return (3.0 - 2.0 * x) * x * x


def clamp01(x):
    return np.minimum(np.maximum(x, 0.0), 1.0)


def curve(c):
    n, fs = c["n"], c["fs"]
    half = n // 2
    f = np.arange(half) * (fs / n)
    band_f, width, level, soft = c["bandFrequency"], c["bandWidth"], c["bandLevel"], c["bandSmooth"]
    inner, outer = soft * width * band_f, width * band_f
    low_a, low_b = c["lowFrequency"] * (1 - c["lowWidth"]), c["lowFrequency"] * (1 + c["lowWidth"])
    high_a, high_b = c["highFrequency"] * (1 - c["highWidth"]), c["highFrequency"] * (1 + c["highWidth"])
    low_gain = c["low"] * min(abs(c["speed"]), 0.15) / 0.15
    h = smooth(clamp01((np.abs(band_f - f) - inner) / (outer - inner)))
    lo = 1 - smooth(clamp01((f - low_a) / (low_b - low_a)))
    hi = smooth(clamp01((f - high_a) / (high_b - high_a)))
    shelf = (1 - lo - hi) * c["mid"] + lo * low_gain + hi * c["high"]
    shape = 1 + (1 - h) * level if level < 0 else 1 - level * h
    out = shelf * shape
    sweep = c["filterLevel"] * 1.05
    if sweep != 0:
        with np.errstate(divide="ignore", invalid="ignore"):
            x = (np.log(f) - np.log(20.0)) / (np.log(20000.0) - np.log(20.0))
        q = clamp01(x) ** 2
        d = np.abs(x - 0.5 - sweep)
        a = clamp01((d - 0.55) / 0.1)
        b = clamp01((d - 0.5) / 0.1)
        factor = (1 - smooth(a)) * (smooth(b) * ((1 - q) * c["resonanceLow"] + q * c["resonanceHigh"]) + 1)
        factor[0] = 0.0  # the log of 0 Hz puts bin 0 outside every window
        out = out * factor
    return out


def knee(x):
    r2 = np.sqrt(2.0)
    gain = np.where(x > 1, x ** (1 / 6) / np.where(x > 0, x, 1), 1.0)
    s = smooth((x - 1 / r2) / (r2 - 1 / r2))
    gain = np.where(x < r2, s * gain + (1 - s), gain)
    return np.where(x > 1 / r2, gain, 1.0)


def sidechain(c):
    n = c["n"]
    half = n // 2
    block = n / c["fs"]
    attack = np.exp(-block / (c["attackMs"] / 1000)) if c["attackMs"] > 0 else 0.0
    release = np.exp(-block / (c["releaseMs"] / 1000)) if c["releaseMs"] > 0 else 0.0
    divisor = max(10 ** (c["thresholdDb"] / 20), 1e-7)
    curve_values = np.array(c["curve"])
    envelopes = np.zeros((2, half))
    gains = None
    for spectra in c["blocks"]:  # per block: per frame, n bins of 4 floats of the source
        gains = []
        for frame in range(2):
            bins = np.array(spectra[frame]).reshape(n, 4)[:half]
            level = np.maximum(np.hypot(bins[:, 0], bins[:, 1]), np.hypot(bins[:, 2], bins[:, 3])) / n * c["sourceGain"]
            k = np.where(level > envelopes[frame], attack, release)
            envelopes[frame] = (1 - k) * level + k * envelopes[frame]
            gains.append(knee(envelopes[frame] / divisor) * curve_values)
    return {"envelopes": envelopes.tolist(), "gains": [g.tolist() for g in gains]}


def duck(c):
    fs = c["fs"]
    attack = np.exp(-(1 / fs) / (c["attackMs"] / 1000)) if c["attackMs"] > 0 else 0.0
    release = np.exp(-(1 / fs) / (c["releaseMs"] / 1000)) if c["releaseMs"] > 0 else 0.0
    reference = max(10 ** (c["thresholdDb"] / 20), 1e-7) * 10 ** 0.3
    floor = 10 ** -0.45
    envelope = c["envelope"]
    side = np.abs(np.array(c["side"]).reshape(-1, 4)).max(axis=1)
    signal = np.array(c["input"]).reshape(-1, 4)
    out = np.empty_like(signal)
    for j, level in enumerate(side):
        k = attack if envelope < level else release
        envelope = (1 - k) * level + k * envelope
        gain = max(float(knee(np.array([envelope / reference]))[0]), floor)
        out[j] = signal[j] * gain
    return {"envelope": envelope, "output": out.reshape(-1).tolist()}


def main():
    mode, source, target = sys.argv[1:4]
    with open(source) as f:
        case = json.load(f)
    result = {"curve": lambda c: {"curve": curve(c).tolist()}, "sidechain": sidechain, "duck": duck}[mode](case)
    with open(target, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
