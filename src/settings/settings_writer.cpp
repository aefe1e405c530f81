/*
 * Runs settings saves on a background thread through a shared first-in, first-out queue. save_key
 * only appends and signals, so the caller never waits for the disk; the thread takes one key at a
 * time, saves it, reports the result and counts it as written. flush compares that count with the
 * number queued, and the destructor asks the thread to drain the queue before it ends.
 */
#include "settings/settings_writer.h"

#include <QDir>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

struct SettingsWriter::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    struct Key {
        std::string name;
        Json value;
        SettingsWriter::Saved saved;
    };
    std::deque<Key> keys; // guarded by mutex
    long long queued = 0; // guarded by mutex: keys ever queued
    long long written = 0; // guarded by mutex: keys written (or failed)
    bool closing = false; // guarded by mutex: write what is queued, then end
};

// queue_ must be initialised before thread_, because the lambda copies the shared pointer as the
// thread is built.
SettingsWriter::SettingsWriter(SettingsFile file, UiQueue* notes)
    : queue_(std::make_shared<Queue>())
    , thread_(
          [queue = queue_, file = std::move(file), notes](const std::stop_token&, AbandonableWorker::Loan&) {
              bool failing = false;
              std::unique_lock lock(queue->mutex);
              while (true) {
                  // Closing alone does not end the loop: keys still queued are written first.
                  queue->changed.wait(lock, [&queue] { return !queue->keys.empty() || queue->closing; });
                  if (queue->keys.empty())
                      return; // closing, and nothing left
                  Queue::Key key = std::move(queue->keys.front());
                  queue->keys.pop_front();
                  // The disk write and the callback run unlocked, so save_key stays quick
                  // meanwhile and a callback may itself queue another key.
                  lock.unlock();
                  const bool saved = file.save_key(key.name, key.value);
                  if (key.saved)
                      key.saved(saved);
                  // The change holds for this session either way; the operator is
                  // told it will not outlive it.
                  if (notes != nullptr && saved == failing) {
                      failing = !saved;
                      notes->push(ui_message::Note{QString(ui_message::NOTE_SETTING_SAVE),
                          saved ? QString()
                                : QStringLiteral(
                                    "🟡 A change was not saved: %1 cannot be written — it lasts until "
                                    "Devidaz Azod is closed")
                                      .arg(QDir::toNativeSeparators(file.path()))});
                  }
                  lock.lock();
                  // Counted after the callback has returned, so a successful flush also means the
                  // callbacks have run. A flush from inside a callback would wait for its own key
                  // until the timeout.
                  ++queue->written;
                  queue->changed.notify_all();
              }
          })
{
}

SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closing = true;
    }
    queue_->changed.notify_all();
    thread_.finish(std::chrono::steady_clock::now() + FINISH_WAIT);
}

void SettingsWriter::save_key(std::string key, Json value, Saved saved)
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->keys.push_back({std::move(key), std::move(value), std::move(saved)});
        ++queue_->queued;
    }
    queue_->changed.notify_all();
}

bool SettingsWriter::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(queue_->mutex);
    // Fixed at entry: with 5 queued and 3 written it waits for two more, and a sixth key added
    // meanwhile does not prolong it.
    const long long target = queue_->queued;
    return queue_->changed.wait_for(lock, timeout, [this, target] { return queue_->written >= target; });
}
