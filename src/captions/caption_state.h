#pragma once

#include "base/clock.h"
#include "base/ui_message.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Censor;
namespace captions {
class Glossary;
}

// The caption state shared by the session thread (which adds transcript
// text, ends turns and runs the caption steps), the UI thread (Clear/Show,
// run start, caption screen) and the output threads (overlay requests,
// relay), which read the reported caption. One mutex guards the fields, so
// every reader sees each field whole and the held word never contains
// whitespace. The mutex is never held while filtering, posting to the UI
// message queue or pushing to ProPresenter; the glossary's replacements are
// made under it, as they decide what is held.
class CaptionState {
public:
    using PpSend = std::function<void(const QString&)>;

    // `text_queue` and `censor` must outlive this object. `clock` gives wall
    // seconds for the silence break.
    // `lane` marks the text it posts (the language of a run it follows).
    CaptionState(UiQueue& text_queue, const Censor& censor, WallClock clock = wall_seconds, int lane = 0);

    // Takes one chunk of output transcription: holds back an unfinished last
    // word (and words that may begin a glossary entry the next chunk
    // completes), makes the glossary's replacements, filters the rest, posts it as caption text and appends
    // it to the caption segment. Session thread.
    void add_transcript_text(const QString& chunk);

    // End of the model's turn: the caption segment is emptied, the held word
    // stays. Session thread.
    void end_turn();

    // One tick of the caption pump: pages the segment beyond `pp_max_chars`
    // characters, ends the caption after more than 2.5 s without text, and
    // calls `pp_send` with a changed caption when `pp_enabled` and captions
    // are shown. Takes and returns the caption last pushed. A `pp_max_chars`
    // below 1 turns paging off. Session thread.
    std::optional<QString> _caption_step(
        const std::optional<QString>& last_pushed, int pp_max_chars, bool pp_enabled, const PpSend& pp_send);

    // The caption every output shows: empty while captions are hidden,
    // otherwise the segment trimmed at both ends. Any thread.
    QString reported_caption() const;

    // Run start: empties the held word and the segment; the time of the last
    // text and the hidden flag stay. UI thread.
    void reset_for_run();

    // The data part of Clear/Show: empties the segment and the held word
    // (dropping it unshown), inverts the hidden flag and returns its new
    // value. UI thread.
    bool toggle_hidden();

    // The glossary of this caption's language from the next chunk on; null
    // for none. Any thread.
    void set_glossary(std::shared_ptr<const captions::Glossary> glossary);
    // The glossary in force. Any thread.
    std::shared_ptr<const captions::Glossary> glossary() const;

    // The text posted since the last call while captions were shown, in
    // order (chunks and a held word let go by the silence break): what
    // joined the caption, paging aside. Any thread.
    QString take_added();

    // Snapshots of single fields. Any thread.
    bool captions_hidden() const;
    QString current_segment() const;
    QString pending_word() const;
    double last_text_time() const;

private:
    void post(const QString& text);

    UiQueue& text_queue_;
    const int lane_;
    const Censor& censor_;
    WallClock clock_;

    mutable std::mutex mutex_;
    QString current_segment_;
    QString pending_word_;
    QString glossary_held_; // whole words before pending_word_, held for the glossary
    QString added_; // posted, not yet taken
    std::shared_ptr<const captions::Glossary> glossary_;
    double last_text_time_ = 0.0;
    bool captions_hidden_ = false;
};

namespace captions {

// The split of one transcript chunk: what may be shown now, and the
// unfinished word that waits for the next chunk.
struct TranscriptSplit {
    QString to_emit;
    QString held;
};

// `raw` (the held word followed by the new chunk) split after its last
// whitespace or word separator: when `raw` ends with one, nothing is held;
// otherwise the trailing run of non-whitespace is held.
TranscriptSplit split_transcript(const QString& raw);

// Paging of a trimmed caption `seg` longer than `limit` characters (code
// points): the cut lies at the last U+0020 among the positions
// max(0, limit - 30) to limit - 1, else at `limit`, even inside a word.
// Returns the text from the cut on without its leading whitespace; nothing
// when `seg` is not too long or `limit` is below 1.
std::optional<QString> page_caption(const QString& seg, int limit);

} // namespace captions
