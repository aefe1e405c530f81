/*
 * Walks the network interfaces afresh on each call, so the list follows network changes, and
 * formats the page address separately.
 */
#include "outputs/lan_addresses.h"

#include <QNetworkInterface>

QStringList lan_ipv4_addresses()
{
    QStringList out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // An address carried by two interfaces is listed once, at its first place.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()
                && !out.contains(ip.toString()))
                out << ip.toString();
        }
    }
    return out;
}

QString audience_page_url(const QString& host, int port)
{
    // The host goes in as given: an IPv6 literal needs its brackets already.
    return QStringLiteral("http://%1:%2/live").arg(host).arg(port);
}
