#include "ui/dialogs/qr_image.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace dialogs {
namespace {

// The blank margin a reader needs around the code, in modules.
constexpr int QUIET_ZONE = 4;

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QImage qr_image(const QString& text, int module_px)
{
    const QByteArray utf8 = text.toUtf8();
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code)
        return {};
    const int modules = code->width + 2 * QUIET_ZONE;
    QImage image(modules * module_px, modules * module_px, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte is the module's colour: 1 is dark.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + QUIET_ZONE) * module_px, (y + QUIET_ZONE) * module_px, module_px,
                    module_px, Qt::black);
        }
    }
    return image;
}

} // namespace dialogs
