#pragma once

#include "base/run_flags.h"
#include "captions/caption_constants.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class CaptionState;

// What the caption pump reads at each tick from the ProPresenter link. Each
// member is called on the pump's thread; the link keeps its fields so that
// they may be read there while the UI thread replaces them.
struct CaptionPushTarget {
    std::function<int()> pp_max_chars; // paging limit; DEFAULT_PP_MAX_CHARS when unset
    std::function<bool()> pp_enabled; // false when unset
    std::function<void(const QString&)> pp_send; // returns at once
};

// The caption pump of one connection: every interval (0.5 s) one caption
// step, while the run of `run_gen` is current. Lives on the thread that
// creates it (the session thread) and must be started, stopped and
// destroyed there; destruction stops it.
class CaptionPump : public QObject {
    Q_OBJECT
public:
    // `state` and `run_flags` must outlive the pump.
    CaptionPump(CaptionState& state, const RunFlags& run_flags, long long run_gen, CaptionPushTarget target,
        std::chrono::milliseconds interval = captions::CAPTION_PUMP_INTERVAL, QObject* parent = nullptr);
    ~CaptionPump() override;

    // Starts ticking with no caption pushed yet.
    void start();
    void stop();
    bool is_active() const { return timer_.isActive(); }

    // The caption last pushed to ProPresenter by this pump, absent at first.
    const std::optional<QString>& last_pushed() const { return last_pushed_; }

private:
    void tick();

    CaptionState& state_;
    const RunFlags& run_flags_;
    const long long run_gen_;
    CaptionPushTarget target_;
    QTimer timer_;
    std::optional<QString> last_pushed_;
};
