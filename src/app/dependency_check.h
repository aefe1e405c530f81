#pragma once

#include <QString>
#include <QStringList>

// The run-time pieces a build can lack: PortAudio must initialise and a TLS
// backend must exist for the Live API's wss:// connection. Returns the names
// of what is missing.
QStringList missing_dependencies();
// The two lines printed on standard output when something is missing.
QString missing_dependencies_message(const QStringList& missing);
