#pragma once

#include "base/ui_message.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A UI message in one line, for expectations: "[ERROR]…", "[STATUS]…",
// "[OK]", "[NOTE key]…", "[LINK lane]state", "[LAG lane]…", or the caption text itself.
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
        QString operator()(const ui_message::LaneLag& m) const
        {
            return QStringLiteral("[LAG %1]%2 s, caption %3 s, skipped %4 s")
                .arg(m.lane)
                .arg(m.lag_s)
                .arg(m.caption_lag_s)
                .arg(m.skipped_s);
        }
    };
    return std::visit(Text{}, message);
}

template <typename T> bool is_lane_data(const T&)
{
    return ui_message::is_lane_report<T>;
}

inline std::optional<QString> as_text(const std::optional<UiMessage>& message)
{
    if (!message)
        return std::nullopt;
    return as_text(*message);
}

// Every message waiting in `queue`, in order, taken out of it. The lanes'
// connection states and lags say again as data what the statuses and notes
// say in words; they are left out unless asked for.
inline QStringList take_texts(UiQueue& queue, bool with_links = false)
{
    QStringList out;
    while (std::optional<UiMessage> m = queue.try_pop()) {
        if (with_links || !std::visit([](const auto& x) { return is_lane_data(x); }, *m))
            out.append(as_text(*m));
    }
    return out;
}
