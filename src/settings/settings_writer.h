#pragma once

#include "base/threads/abandonable_worker.h"
#include "base/ui_message.h"
#include "settings/settings_file.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Saves settings keys to the settings file on a thread of its own, one after
// another in the order given: a write ends with the file pushed to the disk,
// which a busy disk can make last long enough to freeze the window. The
// owner's thread (the UI thread).
class SettingsWriter {
public:
    // Longest the end waits for the keys still queued before it lets the
    // writing thread go (it finishes them on its own).
    static constexpr std::chrono::milliseconds FINISH_WAIT{2000};

    // A key that cannot be saved (the file is damaged, the disk full) is
    // said as a standing note on `notes`, cleared by the next one saved.
    explicit SettingsWriter(SettingsFile file, UiQueue* notes = nullptr);
    // Writes what is still queued first (up to FINISH_WAIT).
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Whether a key got into the file; called on the writing thread.
    using Saved = std::function<void(bool saved)>;

    // Queues SettingsFile::save_key(key, value); `saved`, if any, hears how it went.
    void save_key(std::string key, Json value, Saved saved = {});
    // Waits until every key queued so far is in the file (or failed), up to
    // `timeout`; whether it got there.
    bool flush(std::chrono::milliseconds timeout = FINISH_WAIT);

private:
    struct Queue;

    std::shared_ptr<Queue> queue_; // shared with the thread, which may outlive this object
    AbandonableWorker thread_;
};
