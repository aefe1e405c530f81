#pragma once

#include "base/ui_message.h"
#include "captions/caption_state.h"
#include "captions/censor.h"
#include "support/ui_message_text.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

// A caption state with a clock the test moves, the UI message queue it posts
// to, and a censor that reads its user file from a temporary folder.
struct CaptionRig {
    CaptionRig()
        : censor(dir.filePath(QStringLiteral("blocklist.txt")))
        , state(queue, censor, [this] { return now.load(); })
    {
    }

    // Every message posted since the last call, in order.
    QStringList posted() { return take_texts(queue); }

    QTemporaryDir dir;
    std::atomic<double> now{1000.0};
    UiQueue queue;
    Censor censor;
    CaptionState state;
};
