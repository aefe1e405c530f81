#pragma once

#include <portaudio.h>

// The format of every input stream: 16 kHz mono 16-bit, 1024 frames a read
// (2048 bytes, 64 ms).
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int CHANNELS = 1;
inline constexpr int CHUNK_SIZE = 1024;
inline constexpr PaSampleFormat FORMAT = paInt16;
inline constexpr int CHUNK_BYTES = CHUNK_SIZE * CHANNELS * 2;
