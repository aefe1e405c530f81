#pragma once

#include <QImage>
#include <QString>

namespace dialogs {

// `text` as a QR code (libqrencode, error correction M) drawn black on white
// with the four-module quiet zone, each module `module_px` pixels square.
// A null image when the text cannot be encoded. Any thread.
QImage qr_image(const QString& text, int module_px);

} // namespace dialogs
