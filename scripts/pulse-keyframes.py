#!/usr/bin/env python3
"""Prints the stylesheet's `@keyframes pulse`: opacity 1 down to 0.35 at the half
and back over 2 s, each 1 s half eased in and out (cubic-bezier(0.42, 0, 0.58, 1)),
sampled RATE times a second (default 10) for `step-end` timing: each keyframe holds
the eased value at its own moment until the next.

usage: scripts/pulse-keyframes.py [RATE]
"""

import sys

LOW = 0.35
PERIOD_S = 2


def eased(x):
    """cubic-bezier(0.42, 0, 0.58, 1) at x: t by bisection, then y(t)."""

    def at(a, b, t):
        return 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3

    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if at(0.42, 0.58, mid) < x:
            lo = mid
        else:
            hi = mid
    return at(0, 1, (lo + hi) / 2)


def opacity(seconds):
    if seconds < 1:
        return 1 - (1 - LOW) * eased(seconds)
    return LOW + (1 - LOW) * eased(seconds - 1)


def main():
    rate = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    steps = PERIOD_S * rate
    print("@keyframes pulse {")
    for k in range(steps + 1):
        value = 1.0 if k == steps else opacity(k / rate)
        text = f"{value:.3f}".rstrip("0").rstrip(".")
        print(f"  {100 * k / steps:g}% {{\n    opacity: {text};\n  }}")
    print("}")


if __name__ == "__main__":
    main()
