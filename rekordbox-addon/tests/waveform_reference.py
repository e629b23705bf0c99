#!/usr/bin/python3
"""An independent computation of rekordbox's sample-rate converter and of its detail, colour and
three-band waveform sections, written from their formulas in plain Python, for the C++ tests to
compare against. Single-precision steps round through struct; fused multiply-adds come from libm.

    waveform_reference.py convert PCM IN_RATE OUT_RATE START END OUT
    waveform_reference.py sections PCM RATE LENGTH DECODE_OFFSET AUDIO_BEGIN AUDIO_END LAST_POSITION OUT_PREFIX

PCM is interleaved 16-bit little-endian stereo. `convert` writes the converted PCM; `sections`
writes OUT_PREFIX.pwv3 ... .pwv7 and .norm (three little-endian int32).
"""
import ctypes
import math
import struct
import sys

libm = ctypes.CDLL("libm.so.6")
libm.fmaf.restype = ctypes.c_float
libm.fmaf.argtypes = [ctypes.c_float] * 3
libm.fma.restype = ctypes.c_double
libm.fma.argtypes = [ctypes.c_double] * 3
fmaf = libm.fmaf
fma = libm.fma


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def read_pcm(path):
    data = open(path, "rb").read()
    count = len(data) // 4
    values = struct.unpack("<%dh" % (2 * count), data[: 4 * count])
    return list(values[0::2]), list(values[1::2])


def write_pcm(path, left, right):
    interleaved = [v for pair in zip(left, right) for v in pair]
    open(path, "wb").write(struct.pack("<%dh" % len(interleaved), *interleaved))


# --- the converter -----------------------------------------------------------------------------

def window_shape(a, b):
    table = {(44100, 48000): (0.54, 8), (44100, 88200): (0.58, 10), (44100, 96000): (0.58, 10),
             (44100, 176400): (0.48, 9), (44100, 192000): (0.48, 9), (48000, 44100): (0.52, 8),
             (48000, 96000): (0.45, 10), (88200, 44100): (0.55, 6), (96000, 44100): (0.55, 6),
             (96000, 48000): (0.47, 10)}
    return table.get((a, b), (0.45, 12))


def kernel(a, b):
    L, M = b // 50, a // 50
    cutoff, beta = window_shape(a, b)
    half = beta * 0.5
    c, e, i0 = [], 1.0, 0.0
    for i in range(22):
        if i > 0:
            e = e * i
        c.append(1 / (e * e))
        i0 = fma(c[i], math.pow(half, 2 * i), i0)
    n = 29 * L
    g0 = cutoff / (L if b > a else M)
    h2 = (1 / (n - 1)) + (1 / (n - 1))
    centre = n // 2
    g0_two_pi = g0 * 2 * math.pi
    p = []
    for i in range(n):
        if i == centre:
            s = 2 * g0
        else:
            d = float(i - centre)
            s = math.sin(d * g0_two_pi) / (d * math.pi)
        x = i * h2
        l = x - 1
        m = fma(x, l, -l)
        w = math.sqrt(1 - m)
        t = 0.0
        for j in range(22):
            t = fma(c[j], math.pow(w * half, 2 * j), t)
        p.append(t * s / i0)
    offsets, rows = [], []
    for j in range(L):
        offsets.append(j * M // L)
        g = j * M % L
        rows.append([f32(L * p[(k + 1) * L - g - 1]) for k in range(29)])
    return L, M, offsets, rows


ORDER = [0, 28, 1, 27, 2, 26, 3, 25, 4, 24, 5, 23, 6, 22, 7, 21, 8, 20, 9, 19, 10, 18, 11, 17, 12, 16, 13, 15, 14]


def to_int16(acc):
    v = f32(acc * 32768.0)
    v = min(max(v, -32768.0), 32767.0)
    return int(v)  # toward zero


def convert(left, right, a, b, start, end):
    L, M, offsets, rows = kernel(a, b)
    n = len(left)
    length = -(-n * b // a)
    scale = 2.0 ** -15

    def value(channel, i):
        return f32(channel[i] * scale) if start <= i < end else 0.0

    out_left, out_right = [], []
    for k in range(length):
        phase = k % L
        base = (k // L) * M + offsets[phase]
        row = rows[phase]
        acc_l = acc_r = 0.0
        for t in ORDER:
            acc_l = fmaf(row[t], value(left, base - 28 + t), acc_l)
            acc_r = fmaf(row[t], value(right, base - 28 + t), acc_r)
        out_left.append(to_int16(acc_l))
        out_right.append(to_int16(acc_r))
    return out_left, out_right


# --- filters and the millisecond records ------------------------------------------------------

FILTERS = {
    44100: [(True, 0.0007803262822605191, -1.9194445715217698, 0.9225658766508121),
            (True, 0.00019897140604503043, -1.9597070338155824, 0.9605029194397625),
            (False, 0.9800524883138362, -1.9597070338155824, 0.9605029194397625),
            (True, 0.01681915010705712, -1.601092394183619, 0.6683689946118475),
            (False, 0.8173653471988668, -1.601092394183619, 0.6683689946118475),
            (True, 5.024142299431077e-05, -1.9798515425143588, 0.9800525082063362),
            (False, 0.9702283766983295, -1.9395702073516703, 0.9413432994416483),
            (True, 0.034786037441738284, -1.407505343915143, 0.5466494936820963),
            (False, 0.8596957867687356, -1.6996084583756506, 0.7391746886992918),
            (True, 0.0004432730224944949, -1.9395702073516703, 0.9413432994416483),
            (False, 0.9751280721862013, -1.9496374358791777, 0.9508748528656272),
            (True, 0.006507137401046269, -1.7591969461508576, 0.7852254957550426),
            (False, 0.7385387093993099, -1.407505343915143, 0.5466494936820963),
            (True, 0.21320719693771079, -0.33915118494314417, 0.1919799726939872)],
    48000: [(True, 0.0006607790982303968, -1.925983969731886, 0.9286270861248075),
            (True, 0.00016822370859147944, -1.9629800893893394, 0.9636529842237054),
            (False, 0.9816582684032612, -1.9629800893893394, 0.9636529842237054),
            (True, 0.01440144034651121, -1.6329931618554523, 0.690598923241497),
            (False, 0.8308980212742373, -1.6329931618554523, 0.690598923241497),
            (True, 4.2443368140232844e-05, -1.981488509144573, 0.9816582826171341),
            (False, 0.9726138984998437, -1.9444776577670935, 0.9459779362322813),
            (True, 0.029954582208092478, -1.4542435862515848, 0.5740619150839548),
            (False, 0.8703307793103346, -1.7237761727625094, 0.7575469444788291),
            (True, 0.00037506961629698264, -1.9444776577670935, 0.9459779362322813),
            (False, 0.977125627265454, -1.9537279491407762, 0.9547745599210397),
            (True, 0.0055427172102806635, -1.778631777824585, 0.8008026466657076),
            (False, 0.7570763753338849, -1.4542435862515848, 0.5740619150839548),
            (True, 0.18669433311637842, -0.46293802529104094, 0.20971535775655475)],
}


def section(rate, index):
    low, b0, a1, a2 = FILTERS[rate][index]
    return (b0, 2 * b0 if low else -2 * b0, b0, a1, a2)


def run_plain(samples, coefficients, state):
    b0, b1, b2, a1, a2 = coefficients
    x1, x2, y1, y2 = state
    out = []
    for x in samples:
        y = (((b1 * x1 + b0 * x) + b2 * x2) - a1 * y1) - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    state[:] = [x1, x2, y1, y2]
    return out


def clamp16(x):
    if x == math.inf:
        return 32767
    if x == -math.inf:
        return -32768
    v = math.trunc(x * 32768)
    return max(-32768, min(32767, v))


class Source:
    def __init__(self, left, right, rate, length, decode_offset, audio_begin, audio_end, last_position):
        self.left, self.right, self.rate = left, right, rate
        self.ms_count = math.ceil(length * 1000.0 / rate)
        self.samples_needed = math.ceil(rate / 1000.0 * self.ms_count) + 1
        self.block = 2 * rate
        self.decode_offset = decode_offset
        self.valid_begin = audio_begin
        self.valid_end = min(len(left), audio_end)
        self.m = rate // 100
        usable = self.ms_count
        while usable > 0 and self.end_position(usable - 1) > last_position:
            usable -= 1
        self.usable = usable

    def end_position(self, k):
        return self.block * (k // 2000) + ((k % 2000 + 1) * self.m + 9) // 10

    def mono(self, position):
        n = position - self.decode_offset
        if n < self.valid_begin or n >= self.valid_end:
            return 0.0
        l = self.left[n] * 3.051850947599719e-05
        r = self.right[n] * 3.051850947599719e-05
        if abs(abs(l) - abs(r)) < 0.001:
            return l if abs(l) > abs(r) else r
        return (l + r) * 0.5


def band_records(source, chains, record):
    """chains: lists of filter indices; record(mono, outputs, begin, end, width) -> fields."""
    states = [[[0.0] * 4 for _ in chain] for chain in chains]
    records = []
    block = 0
    while block * 2000 < source.usable:
        start = source.block * block
        length = max(0, min(source.samples_needed, start + source.block) - start)
        mono = [source.mono(start + i) for i in range(length)]
        outputs = []
        for chain, chain_states in zip(chains, states):
            values = mono
            for index, state in zip(chain, chain_states):
                values = run_plain(values, section(source.rate, index), state)
            outputs.append(values)
        for k in range(block * 2000, min(source.usable, (block + 1) * 2000)):
            kk = k % 2000
            begin = (kk * source.m + 9) // 10
            nominal_end = ((kk + 1) * source.m + 9) // 10
            records.append(record(mono, outputs, begin, min(length, nominal_end), nominal_end - begin))
        block += 1
    width = len(records[0]) if records else 1
    records += [[0] * width for _ in range(source.ms_count - len(records))]
    return records


def extremes(mono, begin, end):
    values = mono[begin:end]
    return [clamp16(max(values, default=-math.inf)), clamp16(min(values, default=math.inf))]


def peak(values, begin, end):
    return max((abs(v) for v in values[begin:end]), default=0.0)


def colour_preview_record(mono, outputs, begin, end, width):
    a = peak(outputs[0], begin, end)
    fields = extremes(mono, begin, end) + [32767 if a >= 1.0 else clamp16(a)]
    counts = [0, 0, 0]
    b, c, d = outputs[1], outputs[2], outputs[3]
    for i in range(begin, end):
        largest = max(b[i], c[i], d[i])
        counts[0 if largest == b[i] else (2 if largest == d[i] else 1)] += 1
    for band in range(3):
        top = peak(outputs[1 + band], begin, end)
        fields.append(32767 if top >= 1.0 else math.trunc(counts[band] * (top * 32768) / width))
    return fields


def colour_detail_record(mono, outputs, begin, end, width):
    return extremes(mono, begin, end) + [clamp16(peak(outputs[i], begin, end)) for i in range(3)]


def three_band_record(mono, outputs, begin, end, width):
    return [clamp16(peak(outputs[i], begin, end)) for i in range(3)]


def spread(records, columns):
    first, last, closed = [0] * columns, [0] * columns, [False] * columns
    done, s = 0, 0
    for k in range(records):
        if done >= columns:
            break
        s += columns
        if s >= records:
            last[done], closed[done] = k, True
            s -= records
            done += 1
            if done < columns:
                first[done] = k + 1
    return first, last, closed


def height(v):
    return min(31, math.trunc(v * v * 2.9327451233027466e-08))


# --- the sections -----------------------------------------------------------------------------

def detail_section(left, right, rate, columns, decode_offset, audio_begin, audio_end):
    spc = round(rate / 150.0)
    K = math.tan(471.23889803846896 / rate)
    B = K * K
    C = K * 1.4142135623730951
    D = (C + 1) + B
    b0, b1 = B / D, ((K + K) * K) / D
    a1, a2 = ((K + K) * K - 2) / D, ((1 - C) + B) / D
    x1 = x2 = y1 = y2 = 0.0
    peaks, whites = [], []
    for i in range(columns):
        top = low = 0.0
        for j in range(spc):
            n = i * spc + j - decode_offset
            x = 0.0
            if audio_begin <= n < audio_end and n < len(left):
                x = float(max(-32768, min(32767, math.trunc((left[n] + right[n]) * 0.5))))
            y = ((b0 * x + b1 * x1) + b0 * x2) - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, x, y1, y
            top = max(top, min(abs(x), 32767.0))
            low = max(low, min(abs(math.trunc(y)), 32767.0))
        peaks.append(top)
        if top == 0:
            whites.append(7)
        else:
            r = low / top
            whites.append(next((w for w, bound in enumerate([0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125])
                                if r >= bound), 7))
    M = max(peaks, default=0.0)
    f = 1 / M if M >= 1 else 0.0
    return bytes(w * 32 + height(math.trunc(p * 32767 * f)) for p, w in zip(peaks, whites))


def colour_of(low, mid, high):
    L, M, H = f32(low), f32(mid), f32(high)
    mx = max(L, M, H)
    if mx == 0:
        return 255, 255, 255
    i = f32(1 / mx)
    blue = max(0.0, min(255.0, f32(f32(H * 255) * i)))
    red = f32(f32(L * 255) * i)
    green = f32(f32(M * 255) * i)
    if blue < 64:
        p = f32(f32(green * f32(0.0013071896973997355)) * red)
        q = f32(f32(f32(blue * -0.015625) * p) + p)
        red = f32(red - q)
        green = f32(green - q)
    r_out = math.trunc(max(0.0, min(255.0, red)))
    h = blue if blue > red else red
    g = f32(f32(min(128.0, h) * f32(green * f32(-0.0023437500931322575))) + green)
    g_out = math.trunc(max(0.0, min(255.0, g)))
    b_out = math.trunc(max(0.0, min(255.0, f32(blue * f32(1.2999999523162842)))))
    return r_out, g_out, b_out


def colour_preview_section(records):
    n = len(records)
    first, last, _ = spread(n, 1200)
    reach = [0, 0, 0, 12, 1, 0]
    out = bytearray()
    for column in range(1200):
        for channel in range(6):
            values = [records[k][channel] if 0 <= k < n else 0
                      for k in range(first[column] - reach[channel], last[column] + reach[channel] + 1)]
            value = (min(values) if channel == 1 else max(values)) if values else 0
            out.append(math.trunc(value * 0.00390625) & 0xFF)
    return bytes(out)


def colour_detail_section(records, columns):
    n = len(records)
    first, last, closed = spread(n, columns)

    def largest(field, a, b):
        return max((abs(records[k][field]) for k in range(max(a, 0), min(b, n - 1) + 1)), default=0)

    def raw_peak(a, b):
        ks = range(max(a, 0), min(b, n - 1) + 1)
        if not ks:
            return 0
        return min(32767, max(abs(min(records[k][1] for k in ks)), abs(max(records[k][0] for k in ks))))

    entries, track_peak = [], 0
    for column in range(columns):
        s, t = first[column], last[column]
        if not closed[column]:
            entries.append(None)
            continue
        r, g, b = colour_of(largest(2, s - 12, t + 12), largest(3, s - 1, t + 1), largest(4, s, t))
        entries.append((r >> 5, g >> 5, b >> 5, raw_peak(s, t)))
        if t - 1 >= s:
            track_peak = max(track_peak, raw_peak(s, t - 1))
    out = bytearray()
    for entry in entries:
        if entry is None:
            out += b"\0\0"
            continue
        r, g, b, column_peak = entry
        h = height(math.trunc(column_peak * 32767 * (1 / track_peak))) if track_peak >= 1 else 0
        word = r * 8192 + g * 1024 + b * 128 + h * 4
        out += bytes([word >> 8, word & 0xFF])
    return bytes(out)


def byte_of(x):
    return 255 if x > 255 else (math.trunc(x) if x > 0 else 0)


def three_band_sections(records, columns):
    n = len(records)
    prefix, peaks = [], []
    for band in range(3):
        p = [0.0]
        for k in range(n):
            p.append(abs(records[k][band]) + p[-1])
        prefix.append(p)
        peaks.append(max((abs(r[band]) for r in records), default=0.0))
    F = n // 1000
    look = [F, 2 * F // 3, n // 3000]
    first, last, _ = spread(n, 1200)
    values = [[(prefix[b][min(last[i], n - 1) + 1] - prefix[b][max(first[i] - look[b], 0)]) /
               (last[i] - (first[i] - look[b]) + 1) for i in range(1200)] for b in range(3)]
    lt, mt, ht = (sum(v) for v in values)
    wl = wm = wh = 1.0
    if lt > 0 and mt > 0 and ht > 0:
        m = 1 / min(min(ht * mt, ht * lt), mt * lt)
        wl, wm, wh = m * (ht * mt), m * (ht * lt), m * (mt * lt)
    elif lt > 0 and mt > 0:
        o = mt if lt > mt else lt
        wl, wm = mt / o, lt / o
    elif lt > 0 and ht > 0:
        o = ht if lt > ht else lt
        wl, wh = ht / o, lt / o
    elif not lt > 0 and mt > 0 and ht > 0:
        o = ht if mt > ht else mt
        wm, wh = ht / o, mt / o
    o = 0.0
    for i in range(1200):
        o = max(o, fma(values[2][i], wh, fma(values[1][i], wm, wl * values[0][i])))
    gains = [(w * 32768) * (1 / o) if o > 0 else w for w in (wl, wm, wh)]

    def norm(gain, limit, cap):
        x = gain
        if limit > 0 and 32768 / limit < x:
            x = 32768 / limit
        c = cap if x > cap else x
        return math.trunc(max(0.8, c) * 100)

    d = (1 - math.cos(peaks[2] * 9.587379924285257e-05)) * 16384
    norms = [norm(gains[0], peaks[0], 3), norm(gains[1], peaks[1], 3), norm(gains[2], d, 5)]
    preview = bytearray(3600)
    for b, cap in enumerate((3, 3, 5)):
        g = max(cap if gains[b] > cap else gains[b], 0.8) * 0.00390625
        for i in range(1200):
            preview[3 * i + b] = byte_of(g * values[b][i])
    first, last, _ = spread(n, columns)
    scales = [f32(norms[0] * 0.009999999776482582) * 0.00390625, f32(norms[1] * 0.009999999776482582) * 0.00390625,
              f32(norms[2] * 0.009999999776482582)]
    detail = bytearray()
    for i in range(columns):
        states = []
        for b, (release, k) in enumerate(((300, 0.99), (200, 0.98), (100, 0.97))):
            state = 0.0
            for r in range(first[i] - release, last[i] + 1):
                v = abs(records[r][b]) if 0 <= r < n else 0
                state = v if v >= state else (state - v) * k + v
            states.append(f32(state))
        detail.append(byte_of(states[0] * scales[0]))
        detail.append(byte_of(states[1] * scales[1]))
        detail.append(byte_of((64 - math.cos(states[2] * 9.587379924285257e-05) * 64) * scales[2]))
    return bytes(preview), bytes(detail), norms


def main(arguments):
    if arguments[0] == "convert":
        left, right = read_pcm(arguments[1])
        a, b, start, end = (int(v) for v in arguments[2:6])
        write_pcm(arguments[6], *convert(left, right, a, b, start, end))
    elif arguments[0] == "sections":
        left, right = read_pcm(arguments[1])
        rate, length, offset, begin, end, last = (int(v) for v in arguments[2:8])
        prefix = arguments[8]
        columns = math.ceil(length / (rate / 150.0))
        source = Source(left, right, rate, length, offset, begin, end, last)
        preview = band_records(source, [[0], [1, 1], [2, 2, 3, 3], [4, 4]], colour_preview_record)
        detail = band_records(source, [[5], [6, 7], [8]], colour_detail_record)
        three = band_records(source, [[9], [10, 11], [12, 13]], three_band_record)
        outputs = {
            "pwv3": detail_section(left, right, rate, columns, offset, begin, end),
            "pwv4": colour_preview_section(preview),
            "pwv5": colour_detail_section(detail, columns),
        }
        outputs["pwv6"], outputs["pwv7"], norms = three_band_sections(three, columns)
        outputs["norm"] = struct.pack("<3i", *norms)
        for name, data in outputs.items():
            open(prefix + "." + name, "wb").write(data)
    else:
        sys.exit("unknown command " + arguments[0])


if __name__ == "__main__":
    main(sys.argv[1:])
