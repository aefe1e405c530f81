#pragma once

#include <chrono>
#include <functional>

// Wall-clock seconds since the epoch. Code that waits or compares times takes
// a WallClock so that tests can drive time instead of sleeping.
using WallClock = std::function<double()>;

inline double wall_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
