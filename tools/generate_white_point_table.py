#!/usr/bin/env python3
"""Writes gamma/white_point_table.cpp: the white points from 1000 K to
25100 K in 100 K steps, one row of (red, green, blue) factors per step.

Method: a handful of anchor rows are fixed (below, each decimal naming one
single-precision value). Every other row comes from a monotone cubic
(Fritsch-Carlson, as in PCHIP) through the anchors of its channel, in mired
(1e6 / kelvin), where a blackbody's colour changes far more evenly than in
kelvin. Where the shape pins a channel (red 1.0 up to 6500 K, blue 0.0
through 1900 K and 1.0 from 6500 K), the channel is that constant and the
cubic covers only the rest. Each value is computed in double precision and
rounded once to single precision.

The script checks what it writes: the anchors bit for bit, and the shape of
every column (constant, strictly rising or strictly falling where it must
be; 6500 K the only neutral row). Rerun it after changing an anchor:

    python3 tools/generate_white_point_table.py [OUTPUT]

With --check it writes nothing and fails when OUTPUT differs from what it
would write.
"""
import fractions
import os
import struct
import sys

FIRST_KELVIN, STEP_KELVIN, ROWS = 1000, 100, 242
NEUTRAL_KELVIN = 6500

# kelvin: (red, green, blue)
ANCHORS = {
    1000: ("1.0", "0.18172716", "0.0"),
    1900: ("1.0", "0.5194342", "0.0"),
    2000: ("1.0", "0.5436008", "0.08679949"),
    3000: ("1.0", "0.71976954", "0.42860153"),
    5000: ("1.0", "0.9019823", "0.814655"),
    6400: ("1.0", "0.9944814", "0.9889918"),
    6500: ("1.0", "1.0", "1.0"),
    6600: ("0.98947906", "0.99348724", "1.0"),
    10000: ("0.7898873", "0.8649114", "1.0"),
    25000: ("0.6277419", "0.75306976", "1.0"),
    25100: ("0.6274034", "0.7528296", "1.0"),
}

# Per channel: the kelvin range the cubic covers and the constant elsewhere.
# (first kelvin, last kelvin, constant below first, constant above last)
CHANNELS = (
    ("red", NEUTRAL_KELVIN, 25100, 1.0, None),
    ("green", 1000, 25100, None, None),
    ("blue", 1900, NEUTRAL_KELVIN, 0.0, 1.0),
)


def to_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def float32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def float32_of_decimal(text):
    """The single-precision value nearest to the decimal, checked exactly."""
    value = to_float32(float(text))
    exact = fractions.Fraction(text)
    below = struct.unpack("<f", struct.pack("<I", float32_bits(value) - 1))[0] if value else -value
    above = struct.unpack("<f", struct.pack("<I", float32_bits(value) + 1))[0]
    for neighbour in (below, above):
        if abs(fractions.Fraction(neighbour) - exact) < abs(fractions.Fraction(value) - exact):
            raise SystemExit(f"{text} does not round to {value!r}")
    return value


def shortest_literal(value):
    """The shortest decimal that reads back as the same single-precision value."""
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if to_float32(float(text)) == value:
            break
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def pchip(xs, ys):
    """A shape-preserving cubic through (xs, ys), xs ascending."""
    n = len(xs)
    h = [xs[k + 1] - xs[k] for k in range(n - 1)]
    delta = [(ys[k + 1] - ys[k]) / h[k] for k in range(n - 1)]
    d = [0.0] * n
    for k in range(1, n - 1):
        if delta[k - 1] * delta[k] > 0:
            w1, w2 = 2 * h[k] + h[k - 1], h[k] + 2 * h[k - 1]
            d[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k])

    def end_slope(h0, h1, m0, m1):
        slope = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1)
        if slope * m0 <= 0:
            return 0.0
        if m0 * m1 <= 0 and abs(slope) > abs(3 * m0):
            return 3 * m0
        return slope

    if n == 2:
        d[0] = d[1] = delta[0]
    else:
        d[0] = end_slope(h[0], h[1], delta[0], delta[1])
        d[-1] = end_slope(h[-1], h[-2], delta[-1], delta[-2])

    def evaluate(x):
        k = max(i for i in range(n - 1) if xs[i] <= x) if x > xs[0] else 0
        t = (x - xs[k]) / h[k]
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        return h00 * ys[k] + h10 * h[k] * d[k] + h01 * ys[k + 1] + h11 * h[k] * d[k + 1]

    return evaluate


def mired(kelvin):
    return 1e6 / kelvin


def build_table():
    anchors = {kelvin: tuple(float32_of_decimal(v) for v in row) for kelvin, row in ANCHORS.items()}
    kelvins = [FIRST_KELVIN + STEP_KELVIN * k for k in range(ROWS)]
    columns = []
    for channel, (_, first, last, below, above) in enumerate(CHANNELS):
        knots = sorted((mired(k), row[channel]) for k, row in anchors.items() if first <= k <= last)
        curve = pchip([x for x, _ in knots], [y for _, y in knots])
        column = []
        for kelvin in kelvins:
            if kelvin in anchors:
                column.append(anchors[kelvin][channel])
            elif kelvin < first:
                column.append(below)
            elif kelvin > last:
                column.append(above)
            else:
                column.append(to_float32(curve(mired(kelvin))))
        columns.append(column)
    return kelvins, anchors, list(zip(*columns))


def check_table(kelvins, anchors, rows):
    problems = []

    def strictly(values, rising):
        return all((b > a) if rising else (b < a) for a, b in zip(values, values[1:]))

    at = {kelvin: row for kelvin, row in zip(kelvins, rows)}
    for kelvin, row in anchors.items():
        if [float32_bits(v) for v in at[kelvin]] != [float32_bits(v) for v in row]:
            problems.append(f"{kelvin} K is {at[kelvin]}, not {row}")
    red, green, blue = ([row[c] for row in rows] for c in range(3))
    neutral = kelvins.index(NEUTRAL_KELVIN)
    last_black = kelvins.index(1900)
    if any(v != 1.0 for v in red[:neutral + 1]) or not strictly(red[neutral:], False):
        problems.append("red is not 1.0 up to 6500 K and strictly falling above")
    if not strictly(green[:neutral + 1], True) or not strictly(green[neutral:], False):
        problems.append("green does not rise strictly to 6500 K and fall strictly above")
    if (any(v != 0.0 for v in blue[:last_black + 1]) or not strictly(blue[last_black:neutral + 1], True)
            or any(v != 1.0 for v in blue[neutral:])):
        problems.append("blue is not 0.0 through 1900 K, strictly rising to 6500 K, 1.0 above")
    if [k for k, row in zip(kelvins, rows) if row == (1.0, 1.0, 1.0)] != [NEUTRAL_KELVIN]:
        problems.append("6500 K is not the only neutral row")
    if any(not 0.0 <= v <= 1.0 for row in rows for v in row):
        problems.append("a factor lies outside 0.0 to 1.0")
    if problems:
        raise SystemExit("\n".join(problems))


def render(kelvins, rows):
    lines = [
        "// Generated by tools/generate_white_point_table.py; rerun it rather than",
        "// editing this file.",
        "//",
        "// Blackbody white points as red, green and blue factors, scaled so that",
        "// 6500 K is neutral. The anchor rows (1000, 1900, 2000, 3000, 5000, 6400,",
        "// 6500, 6600, 10000, 25000 and 25100 K) are fixed values; every other row",
        "// lies on a monotone cubic (Fritsch-Carlson) through the anchors of its",
        "// channel in mired (1e6 / kelvin), rounded once to single precision. Red is",
        "// 1.0 up to 6500 K, blue 0.0 through 1900 K and 1.0 from 6500 K.",
        '#include "gamma/ramp_transform.h"',
        "",
        "namespace zentor::gamma {",
        "",
        "const std::array<WhitePoint, whitePointRows> WhitePointTable = {{",
    ]
    for kelvin, row in zip(kelvins, rows):
        values = ", ".join(shortest_literal(v) for v in row)
        lines.append(f"    {{{values}}},  // {kelvin} K")
    lines += ["}};", "", "}  // namespace zentor::gamma", ""]
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    arguments = sys.argv[1:]
    check_only = "--check" in arguments
    arguments = [a for a in arguments if a != "--check"]
    output = arguments[0] if arguments else os.path.join(here, "..", "gamma", "white_point_table.cpp")
    kelvins, anchors, rows = build_table()
    check_table(kelvins, anchors, rows)
    text = render(kelvins, rows)
    if check_only:
        with open(output, encoding="ascii") as file:
            if file.read() != text:
                raise SystemExit(f"{output} is not what this script writes: rerun it")
        return
    with open(output, "w", encoding="ascii", newline="\n") as file:
        file.write(text)


if __name__ == "__main__":
    main()
