#pragma once

#include <QString>

// An output that hears of every change of the reported caption the moment it
// happens, instead of asking for it on a timer. The caption pipeline calls
// its sinks in the order of the changes, from whichever thread made the
// change (the session thread for new text, the UI thread for Clear/Show and
// run start), one call at a time. A sink must return at once: it hands the
// text to its own thread and never waits for a peer.
class CaptionSink {
public:
    virtual ~CaptionSink() = default;

    // The reported caption is now `text` (not empty, already filtered).
    virtual void caption_changed(const QString& text) = 0;
    // The reported caption became empty: end of turn, silence, Clear, a new run.
    virtual void caption_cleared() = 0;
    // A pause in speech ended the caption; `text` is the caption as it stood
    // at its end, a held-back last word joined. The reported caption becomes
    // empty right after. For outputs that keep the last caption on screen.
    virtual void caption_ended(const QString& text) { (void)text; }

    // For outputs that set the words out themselves (the layout engine):
    // `text` joined the caption, filtered, with the whitespace the transcript
    // had. Told before the change it makes; never while captions are hidden.
    // Paging and the end of a turn take nothing back from this stream; only
    // the silence break (`caption_ended`) and `captions_reset` do.
    virtual void text_added(const QString& text) { (void)text; }
    // Clear/Show or a new run: nothing is to be on screen from now.
    virtual void captions_reset() { }
};
