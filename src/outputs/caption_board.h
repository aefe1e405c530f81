#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The latest reported caption as the caption server sends it, built once
// per change so that every request and every event stream shares the same
// bytes. Any thread: one writer at a time (the caption sink, or a restart
// by the language list), many readers.
class CaptionBoard {
public:
    struct Bytes {
        std::uint64_t version = 0; // grows by one with every change
        // Which language of its lane the caption is in (CaptionLanes): a
        // caption carries the epoch of the last restart before it.
        std::uint64_t epoch = 0;
        std::string caption_response; // the whole answer to GET /caption
        std::string event; // the event-stream record of the same JSON
        // For an empty caption: the caption it ended. A stream whose
        // coalescing skipped that one sends it before the clear, so that the
        // end of a sentence is never lost from a transcript.
        std::shared_ptr<const Bytes> ended;
    };

    CaptionBoard();

    // Makes `text` the caption; returns false when it already was.
    bool set(const QString& text);
    // Makes `lines` (laid out by an engine) the caption; returns false when
    // they already were. No lines: an empty caption.
    bool set_lines(const QStringList& lines);
    // The lane now serves another language (or none): an empty caption of
    // epoch `epoch`, a change even when the caption was empty. The caption it
    // ends is not offered as ended: it is in the other language.
    void restart(std::uint64_t epoch);
    std::shared_ptr<const Bytes> current() const;

private:
    bool replace(const std::string& json, bool empty);

    mutable std::mutex mutex_;
    std::shared_ptr<const Bytes> current_;
};
