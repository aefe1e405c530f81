/*
 * Records how late scheduled ticks start and when captions appear, then writes the figures as
 * JSON. tick_scheduled stores the due time and tick_started uses it up, so a measured tick needs
 * both calls; with a sampler present the same pair opens and closes its watch. Samples stay in
 * memory, in order of arrival, until to_json summarises them for write.
 */
#include "ui/ui_timing.h"

#include "ui/ui_log.h"

#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

// Ticks later than this are listed with their time, so that a reader can
// tell when the UI thread was held up.
constexpr float SLOW_MS = 10.0F;

long long ns_of(UiTiming::Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The nearest-rank percentile of sorted samples.
float percentile(const std::vector<float>& sorted, double p)
{
    if (sorted.empty())
        return 0.0F;
    // For example, 50 samples at p 99 give ceil(49.5) = 50, so index 49. The clamp keeps a rank of
    // 0 inside the list.
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

std::unique_ptr<UiTiming> UiTiming::from_environment()
{
    const QString path = qEnvironmentVariable("DEVIDAZ_UI_TIMING");
    if (path.isEmpty())
        return nullptr;
    auto timing = std::make_unique<UiTiming>(path);
    // StallSampler samples the thread that constructs it, so this must run on the thread being
    // measured.
    timing->sampler_ = std::make_unique<StallSampler>();
    return timing;
}

UiTiming::UiTiming(QString path)
    : path_(std::move(path))
{
}

void UiTiming::tick_scheduled(int interval_ms, Clock::time_point now)
{
    due_ = now + std::chrono::milliseconds(interval_ms);
    scheduled_ = true;
    if (sampler_)
        sampler_->expect_by(due_);
}

void UiTiming::tick_started(Clock::time_point now)
{
    // Without a due time there is nothing to measure against, so the tick is not counted.
    if (!scheduled_)
        return;
    scheduled_ = false;
    if (sampler_)
        sampler_->checked_in();
    // A timer that fires early counts as 0, not as negative lateness.
    const float late = std::max(0.0F, std::chrono::duration<float, std::milli>(now - due_).count());
    lateness_ms_.push_back(late);
    if (late > SLOW_MS)
        slow_ticks_.emplace_back(ns_of(now), late);
}

void UiTiming::caption_shown(Clock::time_point now)
{
    caption_shown_ns_.push_back(ns_of(now));
}

std::string UiTiming::to_json() const
{
    std::vector<float> sorted = lateness_ms_;
    std::sort(sorted.begin(), sorted.end());
    nlohmann::json out;
    out["tick_lateness_ms"] = {{"count", sorted.size()}, {"p50", percentile(sorted, 50)},
        {"p99", percentile(sorted, 99)}, {"max", sorted.empty() ? 0.0F : sorted.back()}};
    // Set first, so that a run without slow ticks gives [] and not null.
    out["slow_ticks"] = nlohmann::json::array();
    for (const auto& [t_ns, ms] : slow_ticks_)
        out["slow_ticks"].push_back({t_ns, ms});
    out["caption_shown_ns"] = caption_shown_ns_;
    out["stall_samples"] = sampler_ ? sampler_->samples() : std::vector<std::vector<std::string>>{};
    return out.dump();
}

bool UiTiming::write() const
{
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(ui_log) << "UI timing not written:" << file.errorString();
        return false;
    }
    const std::string text = to_json();
    file.write(text.data(), qint64(text.size()));
    // QSaveFile replaces the target only here, and an earlier write error makes commit fail too.
    if (!file.commit()) {
        qCDebug(ui_log) << "UI timing not written:" << file.errorString();
        return false;
    }
    return true;
}
