"""Source waveforms: one sample per time step."""
import math

import numpy as np


class ModulatedGaussian:
    """A sine carrier of centre frequency f0 (Hz) under a Gaussian envelope.

    bandwidth (Hz) is the full width of the amplitude spectrum at half its peak (the -6 dB
    points). The envelope peaks at delay (s); by default 5 standard deviations after the start,
    where it is below 4e-6 of its peak. amplitude scales the samples (see Case for what they mean).
    """

    def __init__(self, f0, bandwidth, amplitude=1.0, delay=None):
        if f0 <= 0 or bandwidth <= 0:
            raise ValueError("f0 and bandwidth must be positive")
        self.f0 = float(f0)
        self.bandwidth = float(bandwidth)
        self.amplitude = float(amplitude)
        sigma_f = self.bandwidth / (2.0 * math.sqrt(2.0 * math.log(2.0)))
        self.sigma_t = 1.0 / (2.0 * math.pi * sigma_f)
        self.delay = 5.0 * self.sigma_t if delay is None else float(delay)

    def samples(self, dt, steps):
        t = np.arange(steps) * dt
        envelope = np.exp(-0.5 * ((t - self.delay) / self.sigma_t) ** 2)
        return self.amplitude * envelope * np.sin(2.0 * math.pi * self.f0 * (t - self.delay))

    def describe(self):
        return {"waveform": "modulated_gaussian", "f0": self.f0, "bandwidth": self.bandwidth,
                "amplitude": self.amplitude, "delay": self.delay}


class Samples:
    """A waveform given sample by sample."""

    def __init__(self, values):
        self.values = np.asarray(values, dtype=float).ravel()

    def samples(self, dt, steps):
        if len(self.values) != steps:
            raise ValueError("the waveform has %d samples for %d steps" % (len(self.values), steps))
        return self.values.copy()

    def describe(self):
        return {"waveform": "samples"}
