#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Times in milliseconds counted in bins: 0.1 ms up to 10 s, then 10 ms up
// to 10 min (beyond: the last bin). Millions of samples in a fixed 1.3 MB,
// merged across threads at the end. One thread at a time.
class LoadHistogram {
public:
    LoadHistogram()
        : bins_(FINE + COARSE, 0)
    {
    }

    void add(double ms)
    {
        std::size_t i = 0;
        if (ms <= 0)
            i = 0;
        else if (ms < FINE_LIMIT_MS)
            i = static_cast<std::size_t>(ms * 10);
        else
            i = std::min(FINE + static_cast<std::size_t>((ms - FINE_LIMIT_MS) / 10), FINE + COARSE - 1);
        ++bins_[i];
        ++count_;
    }

    void merge(const LoadHistogram& other)
    {
        for (std::size_t i = 0; i < bins_.size(); ++i)
            bins_[i] += other.bins_[i];
        count_ += other.count_;
    }

    std::uint64_t count() const { return count_; }

    // Bins by index, for a results file read back by another process.
    template <class F> void for_each_bin(F f) const
    {
        for (std::size_t i = 0; i < bins_.size(); ++i)
            if (bins_[i])
                f(i, bins_[i]);
    }
    void add_bin(std::size_t i, std::uint64_t n)
    {
        if (i < bins_.size()) {
            bins_[i] += n;
            count_ += n;
        }
    }

    // The upper edge of the bin holding the p-th sample (0 when empty).
    double percentile(double p) const
    {
        if (count_ == 0)
            return 0;
        const auto rank = static_cast<std::uint64_t>(p * static_cast<double>(count_ - 1)) + 1;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < bins_.size(); ++i) {
            seen += bins_[i];
            if (seen >= rank)
                return i < FINE ? static_cast<double>(i + 1) / 10
                                : FINE_LIMIT_MS + static_cast<double>(i - FINE + 1) * 10;
        }
        return FINE_LIMIT_MS + static_cast<double>(COARSE) * 10;
    }

private:
    static constexpr std::size_t FINE = 100000;
    static constexpr std::size_t COARSE = 59000;
    static constexpr double FINE_LIMIT_MS = 10000;
    std::vector<std::uint64_t> bins_;
    std::uint64_t count_ = 0;
};
