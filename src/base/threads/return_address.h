#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

// The way back to an object's thread for one answer made on another thread
// (a worker's result): the answer runs on the object's thread through its
// event loop, or nowhere once the object is gone. Unlike a QPointer, it is
// safe while the object is deleted on its own thread at the same moment.
// Copies share the one address.
class ReturnAddress {
public:
    // The context's thread.
    explicit ReturnAddress(QObject* context)
        : box_(std::make_shared<Box>())
    {
        box_->target = context;
        box_->watch = QObject::connect(
            context, &QObject::destroyed, context,
            [weak = std::weak_ptr<Box>(box_)] {
                if (const auto box = weak.lock()) {
                    std::lock_guard lock(box->mutex);
                    box->target = nullptr;
                }
            },
            Qt::DirectConnection);
    }

    // Any thread, once: queues `answer` to run on the context's thread.
    template <typename F> void send(F answer) const
    {
        std::lock_guard lock(box_->mutex);
        if (box_->target == nullptr)
            return;
        // Queued while the lock keeps the context alive; a context deleted
        // before the call runs takes the call with it.
        QMetaObject::invokeMethod(
            box_->target,
            [box = box_, answer = std::move(answer)]() mutable {
                QObject::disconnect(box->watch);
                answer();
            },
            Qt::QueuedConnection);
    }

private:
    struct Box {
        std::mutex mutex;
        QObject* target = nullptr; // guarded by mutex; null once the context is gone
        QMetaObject::Connection watch; // the context's thread only
    };

    std::shared_ptr<Box> box_;
};
