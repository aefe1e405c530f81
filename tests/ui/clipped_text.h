#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

// What text inside `content` does not fit the room it was given, or lies
// outside `content` (a scrolled tab, all of which the operator can reach,
// or a window), each as "<class> \"<text>\" is cut off" and the like.
inline std::vector<std::string> clipped(const QWidget* content)
{
    std::vector<std::string> found;
    auto name = [](const QWidget* w, const QString& text) {
        return QStringLiteral("%1 \"%2\"")
            .arg(QString::fromUtf8(w->metaObject()->className()), text.left(50))
            .toStdString();
    };
    for (const QWidget* w : content->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(content) || w->parentWidget()->inherits("QComboBox")
            || w->parentWidget()->inherits("QAbstractScrollArea"))
            continue;
        QString text;
        bool fits = true;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            text = label->text();
            if (text.isEmpty())
                continue;
            fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                     : label->sizeHint().width() <= label->width();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            text = button->text();
            fits = button->sizeHint().width() <= button->width();
        }
        const QRect where(w->mapTo(content, QPoint(0, 0)), w->size());
        if (!fits)
            found.push_back(name(w, text) + " is cut off");
        if (!content->rect().contains(where))
            found.push_back(name(w, text) + " lies outside the tab");
    }
    return found;
}
