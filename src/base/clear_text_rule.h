#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QUrl>

// Whether `host` (as QUrl gives it: IPv6 without brackets, normalised) names
// this computer: "localhost", 127.0.0.0/8 or ::1.
inline bool is_loopback_host(const QString& host)
{
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0 || host == u"::1")
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return parts.front().toInt() == 127;
}

// One rule for every address a credential is sent to (the caption relay's
// bearer credential, the Live API's key): the secure scheme goes anywhere,
// the clear-text one only to this computer. Pure; any thread.
inline bool credential_may_travel_to(const QUrl& url, QLatin1StringView secure, QLatin1StringView clear_text)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == secure)
        return true;
    return scheme == clear_text && is_loopback_host(url.host());
}
