#pragma once

#include <QString>
#include <QStringList>

// Where phones on the venue network reach the caption server: this
// machine's IPv4 addresses on interfaces that are up, loopback left out.
// Any thread.
QStringList lan_ipv4_addresses();

// The audience page's address at `host` and `port`.
QString audience_page_url(const QString& host, int port);
