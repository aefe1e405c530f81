/*
 * Reads resident memory and the CPU time of same-named threads from the text files the Linux
 * kernel keeps in /proc; nothing is kept between calls, so use over time is the difference of two
 * readings.
 */
#pragma once

// What a benchmark reads of its own process from /proc (Linux).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

inline long rss_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// CPU time (ms) of every thread of this process whose name is `name`.
inline double thread_cpu_ms(const std::string& name)
{
    double total = 0;
    const long tick = ::sysconf(_SC_CLK_TCK);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename().string();
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name)
            continue;
        std::ifstream stat("/proc/self/task/" + tid + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // The name in parentheses may itself hold spaces or parentheses, so fields are counted
        // from after the last ')'.
        std::istringstream rest(s.substr(s.rfind(')') + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field)
            f.push_back(field);
        // f[0] is field 3 of stat, so these are fields 14 and 15, user and system time in ticks.
        total += (std::stod(f[11]) + std::stod(f[12])) * 1000.0 / static_cast<double>(tick);
    }
    return total;
}
