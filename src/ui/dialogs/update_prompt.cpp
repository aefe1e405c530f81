/*
 * An update offer travels from the checker's callback through a delay timer into prompt(), which
 * re-arms itself with the same offer while held and otherwise asks.
 */
#include "ui/dialogs/update_prompt.h"

#include "base/product.h"
#include "ui/dialogs/dialog_texts.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace dialogs {

UpdatePrompt::UpdatePrompt(QWidget* main_window, SetStatus set_status, MessageBoxes boxes, QObject* parent,
    Held held, std::chrono::milliseconds recheck)
    : QObject(parent)
    , main_window_(main_window)
    , set_status_(std::move(set_status))
    , held_(std::move(held))
    , recheck_(recheck)
    , boxes_(std::move(boxes))
    , checker_(this)
{
}

void UpdatePrompt::start(const QString& base, const QString& running_version,
    std::chrono::milliseconds prompt_delay, std::chrono::milliseconds timeout)
{
    checker_.start(
        base, running_version,
        [this, prompt_delay](std::optional<UpdateOffer> offer) {
            if (!offer)
                return;
            // The timer outlives this callback, so the lambda keeps its own copy of the offer.
            // With `this` as context, the call is dropped if the prompt is destroyed first.
            QTimer::singleShot(prompt_delay, this, [this, offer = *offer] { prompt(offer); });
        },
        timeout);
}

void UpdatePrompt::prompt(const UpdateOffer& offer)
{
    // The QPointer turns null once the window is destroyed, which also ends a running chain of
    // rechecks.
    if (!main_window_)
        return;
    if (held_ && held_()) {
        if (set_status_)
            set_status_(update_status_text(offer));
        // Single-shot, so at most one recheck per offer is waiting at a time.
        QTimer::singleShot(recheck_, this, [this, offer] { prompt(offer); });
        return;
    }
    if (boxes_.ask_yes_no(main_window_, UPDATE_TITLE, update_prompt_text(offer)))
        QDesktopServices::openUrl(QUrl(offer.url));
    if (set_status_)
        set_status_(update_status_text(offer));
}

void open_online_guide()
{
    QDesktopServices::openUrl(QUrl(web::TUTORIAL_PAGE));
}

} // namespace dialogs
