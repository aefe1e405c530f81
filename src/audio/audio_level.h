#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Input level and microphone gain on PCM chunks in the capture format
// (16-bit signed samples, host byte order). Both are pure and may run on any
// thread.

// The level of one chunk on the meter's perceptual 0.0 .. 1.0 scale:
// sqrt(rms / 8000), capped at 1.0. An empty chunk or one with an odd byte
// count gives 0.0.
double chunk_level(QByteArrayView data);

// Each sample times `gain`, truncated toward zero and clipped to 16 bits.
// A gain of 0 or within 0.01 of 1.0, or an odd byte count, returns the input
// unchanged (a gain of 0 does not silence).
QByteArray apply_gain(QByteArray data, double gain, bool* clipped = nullptr);
