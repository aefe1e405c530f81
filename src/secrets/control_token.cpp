/*
 * Creates the token and sees that a returned token is also the stored one. ensure_control_token()
 * reads first and falls through to replace_control_token() only when the read succeeded without a
 * usable value; that one generates, writes, and then returns.
 */
#include "secrets/control_token.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

namespace secrets {

ControlToken replace_control_token(const TokenKeychain& keychain)
{
    const QString token = new_control_token();
    // A token the keychain did not take would be refused by the server, which
    // reads it from there: the caller gets none.
    if (auto written = keychain.write(CONTROL_TOKEN, token); !written)
        return {std::nullopt, std::move(written.error())};
    return {token, {}};
}

ControlToken ensure_control_token(const TokenKeychain& keychain)
{
    ReadResult stored = keychain.read(CONTROL_TOKEN);
    if (!stored.error.isEmpty() || stored.keychain_unavailable) {
        // The keychain can be flagged unavailable with no text, so a reason is filled in.
        return {std::nullopt,
            stored.error.isEmpty() ? QStringLiteral("the system keychain is not available") : stored.error};
    }
    if (stored.value && !stored.value->isEmpty())
        return {std::move(stored.value), {}};
    return replace_control_token(keychain);
}

QString new_control_token()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // The 8 words of 4 bytes are taken as 32 raw bytes, whose base64 is 44 characters with one
    // padding sign.
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof words));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace secrets
