#include "control/control_token.h"

#include "control/control_api.h"

namespace control_api {

ControlToken replace_control_token(const TokenKeychain& keychain)
{
    const QString token = new_token();
    // A token the keychain did not take would be refused by the server, which
    // reads it from there: the caller gets none.
    if (auto written = keychain.write(secrets::CONTROL_TOKEN, token); !written)
        return {std::nullopt, std::move(written.error())};
    return {token, {}};
}

ControlToken ensure_control_token(const TokenKeychain& keychain)
{
    secrets::ReadResult stored = keychain.read(secrets::CONTROL_TOKEN);
    if (!stored.error.isEmpty() || stored.keychain_unavailable) {
        return {std::nullopt,
            stored.error.isEmpty() ? QStringLiteral("the system keychain is not available") : stored.error};
    }
    if (stored.value && !stored.value->isEmpty())
        return {std::move(stored.value), {}};
    return replace_control_token(keychain);
}

} // namespace control_api
