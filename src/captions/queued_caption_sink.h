#pragma once

#include "captions/caption_sink.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

// A sink for an object of the UI thread (or any thread with an event loop):
// each change is handed to `show` on `context`'s thread through its event
// loop. Changes that arrive while one is waiting are folded into it: `show`
// gets the newest caption, never a backlog. The sink must live as long as
// `context` (make it a member of `context`'s owner): calls still waiting
// when `context` goes are dropped by Qt.
class QueuedCaptionSink final : public CaptionSink {
public:
    QueuedCaptionSink(QObject* context, std::function<void(const QString&)> show)
        : context_(context)
        , show_(std::move(show))
    {
    }

    void caption_changed(const QString& text) override { deliver(text); }
    void caption_cleared() override { deliver(QString()); }

private:
    void deliver(const QString& text)
    {
        {
            std::lock_guard lock(mutex_);
            latest_ = text;
            if (scheduled_)
                return;
            scheduled_ = true;
        }
        QMetaObject::invokeMethod(
            context_,
            [this] {
                QString text;
                {
                    std::lock_guard lock(mutex_);
                    text = latest_;
                    scheduled_ = false;
                }
                show_(text);
            },
            Qt::QueuedConnection);
    }

    QObject* const context_;
    const std::function<void(const QString&)> show_;
    std::mutex mutex_;
    QString latest_;
    bool scheduled_ = false;
};
