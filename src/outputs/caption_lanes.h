#pragma once

#include "base/run_limits.h"
#include "outputs/caption_board.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One language a run translates into.
struct CaptionLanguage {
    QString code; // the service's translation code, e.g. "es", "uk", "zh-Hant"
    QString name; // English name, e.g. "Spanish"
};

// The primary language and up to four more, each with its own caption
// pipeline: lane 0 is the primary's.
inline constexpr std::size_t MAX_CAPTION_LANES = MAX_RUN_LANGUAGES;

// The captions of a run's languages as the caption server keeps them: one
// board per lane, and which language each lane serves now.
//
// Every time a lane's language changes or ends, the lane gets a new epoch
// and its board an empty caption of that epoch. A request that names a
// language takes only captions of the epoch it found the language at, so a
// request or stream never carries another language's text across a change.
// A request without a language follows lane 0, whatever it serves.
class CaptionLanes {
public:
    // Where a request is served from.
    struct Pick {
        std::size_t lane = 0;
        std::optional<std::uint64_t> epoch; // none: no language named
        bool serves(const CaptionBoard::Bytes& bytes) const { return !epoch || bytes.epoch == *epoch; }
    };

    // The active languages at one moment; never changes once published.
    struct Languages {
        std::vector<std::string> codes; // UTF-8, lane order
        std::array<std::uint64_t, MAX_CAPTION_LANES> epochs{};
        std::string response; // the whole answer to GET /languages
        // `lang` as a request gives it (absent: the primary). None when no
        // active language has that code, compared without regard to case.
        std::optional<Pick> pick(std::optional<std::string_view> lang) const;
        // Absent, or what a language code can look like (whether or not it is active).
        static bool well_formed(std::optional<std::string_view> lang);
    };

    // The longest code a request may name.
    static constexpr std::size_t MAX_CODE_BYTES = 35;

    CaptionLanes();
    CaptionLanes(const CaptionLanes&) = delete;
    CaptionLanes& operator=(const CaptionLanes&) = delete;

    // One caller at a time. The first MAX_CAPTION_LANES languages become the
    // active ones, primary first. Returns the lanes restarted (their language
    // changed or ended), so that their streams can be woken.
    std::vector<std::size_t> set_languages(const std::vector<CaptionLanguage>& languages);
    // One caller at a time: whether a run is on, as /languages tells it.
    void set_live(bool live);
    // Any thread.
    std::shared_ptr<const Languages> languages() const;
    // Any thread: the active languages' names, lane order.
    QStringList names() const;

    // Any thread; lane < MAX_CAPTION_LANES.
    CaptionBoard& board(std::size_t lane) { return boards_.at(lane); }
    const CaptionBoard& board(std::size_t lane) const { return boards_.at(lane); }

private:
    std::array<CaptionBoard, MAX_CAPTION_LANES> boards_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Languages> languages_;
    std::uint64_t last_epoch_ = 0; // guarded by mutex_
    std::vector<CaptionLanguage> listed_; // guarded by mutex_
    bool live_ = false; // guarded by mutex_
};
