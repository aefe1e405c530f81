/*
 * Tests at run time for the sound library and for TLS, and turns the names of what is missing into
 * one message.
 */
#include "app/dependency_check.h"

#include "audio/portaudio_session.h"

#include <QSslSocket>

QStringList missing_dependencies()
{
    QStringList missing;
    // The session is a temporary: it exists for this test and is destroyed before the next
    // statement.
    if (!PortAudioSession().ok())
        missing << QStringLiteral("PortAudio");
    if (!QSslSocket::supportsSsl())
        missing << QStringLiteral("TLS support for Qt Network (OpenSSL)");
    return missing;
}

QString missing_dependencies_message(const QStringList& missing)
{
    return QStringLiteral("Missing dependencies: %1\n"
                          "Install them with: sudo apt-get install libportaudio2 libssl3 "
                          "(macOS: brew install portaudio openssl)\n")
        .arg(missing.join(QStringLiteral(", ")));
}
