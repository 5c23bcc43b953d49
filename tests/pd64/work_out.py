#!/usr/bin/env python3
"""Works out, exactly, what the double-precision objects must print for the
patches in this folder, independently of their code: rational arithmetic
with every operation rounded as the objects round it.

  E and E2 are x87 extended values (64-bit significand, round to nearest,
  ties to even); each value in adds value*value (rounded) to E2, then value
  to E.  Once a value has left a window, and until it is emptied, E and E2
  are the exact sums of the held values and of their exact squares, each
  rounded once, also while it grows again.  The mean is
  E/n; the deviation the double square root of (E2 - E*E/n)/n rounded to a
  double's 53 bits, whatever its exponent (a variance beyond the double
  range still has a finite root), and +0 for a variance not above 0.
  Outputs are doubles, subnormal ones included, printed as %.17g.

  python3 work_out.py     writes the .golden file of each of those patches
  (runstat_count.golden, a count, is written by hand)
"""
from fractions import Fraction as F
import math
import os
import sys


def round_bits(x, bits):
    """x rounded to a significand of `bits` bits, ties to even, any exponent."""
    if x == 0:
        return F(0)
    sign = -1 if x < 0 else 1
    x = abs(x)
    e = math.floor(math.log2(x.numerator) - math.log2(x.denominator))
    while F(2) ** e > x:
        e -= 1
    while F(2) ** (e + 1) <= x:
        e += 1
    unit = F(2) ** (e - bits + 1)
    q, r = divmod(x, unit)
    q = int(q)
    if r * 2 > unit or (r * 2 == unit and q % 2):
        q += 1
    return sign * q * unit


def ext(x):
    return round_bits(x, 64)


def double(x):
    """x rounded to a double: 53 bits, fewer below 2^-1022 (subnormal)"""
    x = F(x)
    if x != 0 and abs(x) < F(2) ** -1022:
        unit = F(2) ** -1074
        q, r = divmod(abs(x), unit)
        q = int(q)
        if r * 2 > unit or (r * 2 == unit and q % 2):
            q += 1
        return math.copysign(float(q * unit), x)
    d = round_bits(x, 53)
    return math.copysign(math.inf, d) if abs(d) >= 2 ** 1024 else float(d)


def sqrt53(x):
    """the square root of x (a 53-bit value, >= 0) rounded to 53 bits"""
    if x == 0:
        return F(0)
    # floor(sqrt(x) * 2^k) for k large enough to decide the rounding
    k = 200 - (x.numerator.bit_length() - x.denominator.bit_length()) // 2
    scaled = x * F(4) ** k
    root = math.isqrt(scaled.numerator // scaled.denominator)
    exact = F(root) ** 2 == scaled
    approx = (F(root) + (0 if exact else F(1, 2))) / F(2) ** k
    return round_bits(approx, 53)


def fmt(v):
    return "%.17g" % v


class Stat:
    def __init__(self):
        self.E = self.E2 = F(0)
        self.values = []

    def calc(self, n):
        mean = double(ext(self.E / n))
        if n == 1:
            return mean, 0.0
        variance = ext(ext(self.E2 - ext(ext(self.E * self.E) / n)) / n)
        if variance <= 0:
            return mean, 0.0
        return mean, double(sqrt53(round_bits(variance, 53)))


class Runstat(Stat):
    def float(self, v):
        v = F(v)
        self.E2 = ext(self.E2 + ext(v * v))
        self.E = ext(self.E + v)
        self.values.append(v)
        n = len(self.values)
        mean, dev = self.calc(n)
        return [("count", n), ("max", max(self.values)), ("min", min(self.values)),
                ("mean", mean), ("dev", dev)]


class Slidestat(Stat):
    def __init__(self, size):
        super().__init__()
        self.size = size
        self.departed = False

    def resize(self, size):
        """a "size" to no fewer than are held: nothing leaves, nothing is sent"""
        assert size >= len(self.values)
        self.size = size
        return []

    def float(self, v):
        if isinstance(v, tuple):
            return self.resize(v[1])
        v = F(v)
        self.values.append(v)
        if len(self.values) > self.size:
            self.values.pop(0)
            self.departed = True
        if self.departed:
            self.E = ext(sum(self.values))
            self.E2 = ext(sum(x * x for x in self.values))
        else:
            self.E2 = ext(self.E2 + ext(v * v))
            self.E = ext(self.E + v)
        n = len(self.values)
        mean, dev = self.calc(n)
        return [("count", n), ("max", max(self.values)), ("min", min(self.values)),
                ("mean", mean), ("dev", dev)]


def show(label, obj, inputs, minus=None):
    for v in inputs:
        for name, value in obj.float(v):
            if minus is not None and name == "mean":
                name, value = "mean-%s" % fmt(minus), F(value) - F(minus)
            print("%s: %s %s" % (label, name, fmt(double(F(value)))))


def runstat_double():
    show("big", Runstat(), [100000000, 100000001, 100000000, 100000001])
    show("odd", Runstat(), [16777217, 16777219])


def slidestat_double():
    show("far", Slidestat(2), [F(1e100), 1, 1])
    show("odd", Slidestat(2), [100000001, 100000003, 100000005])
    show("tiny", Slidestat(4), [0, 1, F(2) ** -24, F(2) ** -64, F(2) ** -80], minus=0.25)
    show("tie", Slidestat(4), [0, 1, F(2) ** -53, F(2) ** -64, F(2) ** -80], minus=0.25)


def subnormal_doubles():
    # Pd runs with subnormals flushed to zero: the extremes still order them
    show("sub", Slidestat(3), [F(2e-310), F(1e-310), F(3e-310), F(-1e-310), 0, F(5e-324)])
    # growing again after a departure adds to the exact sums
    show("grow", Slidestat(1), [F(1000.301359), F(1000.586141), ("size", 3), F(1000.6779), F(1000.066)])


def huge_deviation():
    show("huge", Runstat(), [F(1e300), F(-1e300)])
    show("spike", Slidestat(2), [F(1e300), 1, 1])
    show("left", Slidestat(4), [1, F(1e300), 0, 0, 0])


if __name__ == "__main__":
    for patch in (runstat_double, slidestat_double, subnormal_doubles, huge_deviation):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), patch.__name__ + ".golden")
        with open(path, "w") as golden:
            sys.stdout = golden
            patch()
            print("done: bang")
        sys.stdout = sys.__stdout__
        print("wrote %s.golden" % patch.__name__)
