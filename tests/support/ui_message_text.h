#pragma once

#include "base/ui_message.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A UI message in one line, for expectations: "[ERROR]…", "[STATUS]…",
// "[OK]", "[NOTE key]…", "[LINK lane]state", or the caption text itself.
inline QString as_text(const UiMessage& message)
{
    struct Text {
        QString operator()(const ui_message::Caption& m) const { return m.text; }
        QString operator()(const ui_message::Status& m) const { return QStringLiteral("[STATUS]") + m.text; }
        QString operator()(const ui_message::Error& m) const { return QStringLiteral("[ERROR]") + m.text; }
        QString operator()(const ui_message::Ready&) const { return QStringLiteral("[OK]"); }
        QString operator()(const ui_message::Note& m) const
        {
            return QStringLiteral("[NOTE %1]%2").arg(m.key, m.text);
        }
        QString operator()(const ui_message::LaneState& m) const
        {
            return QStringLiteral("[LINK %1]%2").arg(m.lane).arg(ui_message::link_state_name(m.state));
        }
    };
    return std::visit(Text{}, message);
}

inline std::optional<QString> as_text(const std::optional<UiMessage>& message)
{
    if (!message)
        return std::nullopt;
    return as_text(*message);
}

// Every message waiting in `queue`, in order, taken out of it. The lanes'
// connection states say again as data what the statuses say in words; they
// are left out unless asked for.
inline QStringList take_texts(UiQueue& queue, bool with_links = false)
{
    QStringList out;
    while (std::optional<UiMessage> m = queue.try_pop()) {
        if (with_links || !std::holds_alternative<ui_message::LaneState>(*m))
            out.append(as_text(*m));
    }
    return out;
}
