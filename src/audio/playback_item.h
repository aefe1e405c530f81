#pragma once

#include <QByteArray>

// The rate of translated speech when the service names none.
inline constexpr int DEFAULT_PLAYBACK_RATE = 24000;

// One element of the playback queue: a piece of translated speech (16-bit
// signed mono PCM in host byte order at `rate` Hz) or, with `end` set, the end
// marker that Stop adds. Each element carries the run generation it belongs
// to, so a playback thread never plays another run's speech nor ends on
// another run's marker.
struct PlaybackItem {
    QByteArray pcm;
    int rate = DEFAULT_PLAYBACK_RATE;
    long long gen = 0;
    bool end = false;

    static PlaybackItem end_marker(long long gen) { return {QByteArray(), DEFAULT_PLAYBACK_RATE, gen, true}; }
};
