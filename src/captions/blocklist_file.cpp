#include "captions/blocklist_file.h"

#include "captions/captions_log.h"
#include "captions/unicode_text.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

namespace captions {

namespace {

// The platform's line end for the files the program writes.
#ifdef Q_OS_WIN
constexpr bool CRLF_LINE_ENDS = true;
#else
constexpr bool CRLF_LINE_ENDS = false;
#endif

} // namespace

QString BLOCKLIST_FILE()
{
    return QDir::home().filePath(QStringLiteral(".devidaz-azod-blocklist.txt"));
}

std::optional<QString> decode_blocklist_text(const QByteArray& bytes)
{
    // Strict decoding: one invalid sequence rejects the whole file rather
    // than letting replacement characters become entries. Stateless, so that
    // a sequence cut off at the end counts as invalid instead of being held
    // back for more input. A leading BOM, as some Windows editors write, is
    // skipped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> read_blocklist_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            qCDebug(captions_log) << "blocklist file unreadable:" << file.errorString();
        return std::nullopt;
    }
    // Read one byte past the cap rather than trust the size: the file may
    // grow while it is read, or be a device with no size.
    QByteArray bytes = file.read(MAX_BLOCKLIST_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        qCDebug(captions_log) << "blocklist file unreadable:" << file.errorString();
        return std::nullopt;
    }
    if (bytes.size() > MAX_BLOCKLIST_BYTES) {
        qCWarning(captions_log) << "blocklist file ignored: larger than" << MAX_BLOCKLIST_BYTES << "bytes";
        return std::nullopt;
    }
    return bytes;
}

QStringList read_blocklist_file(const QString& path)
{
    const std::optional<QByteArray> bytes = read_blocklist_bytes(path);
    if (!bytes)
        return {};
    const std::optional<QString> decoded = decode_blocklist_text(*bytes);
    if (!decoded) {
        qCDebug(captions_log) << "blocklist file ignored: not UTF-8";
        return {};
    }
    const QString& text = *decoded;

    QStringList entries;
    QSet<QString> seen;
    qsizetype line_start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_line_boundary(text[i]))
            continue;
        const QString entry = trimmed(QStringView(text).sliced(line_start, i - line_start)).toLower();
        line_start = i + 1;
        if (entry.isEmpty() || entry.startsWith(u'#') || seen.contains(entry))
            continue;
        seen.insert(entry);
        entries.append(entry);
    }
    qCDebug(captions_log) << "blocklist file:" << entries.size() << "entries";
    return entries;
}

tl::expected<void, QString> write_blocklist_file(const QString& path, const QString& text)
{
    QString content = trimmed(text);
    if (!content.isEmpty()) {
        content.append(u'\n');
        if constexpr (CRLF_LINE_ENDS) {
            content.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
            content.replace(u'\n', QLatin1StringView("\r\n"));
        }
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return tl::unexpected(file.errorString());
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return tl::unexpected(reason);
    }
    if (!file.commit())
        return tl::unexpected(file.errorString());
    return {};
}

} // namespace captions
