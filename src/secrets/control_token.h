#pragma once

#include "secrets/secret_store.h"

#include <tl/expected.hpp>

#include <QString>

#include <functional>
#include <optional>

// The show-control API's bearer token, kept in the system keychain under
// CONTROL_TOKEN and nowhere else. The functions that reach the keychain block
// on it: call them on the KeychainThread, never on the UI thread.
namespace secrets {

struct ControlToken {
    std::optional<QString> token; // absent when the keychain failed
    QString error; // the keychain's reason; never the token
};

// The keychain calls the token needs; the system keychain unless a test
// stands in (the settings dialog passes its own SecretAccess through).
struct TokenKeychain {
    std::function<ReadResult(const QString& key)> read = read_secret;
    std::function<tl::expected<void, QString>(const QString& key, const QString& value)> write = write_secret;
};

// The stored token; when none is stored (or an empty one), a new one, written
// before it is returned. A keychain that cannot be read is never written:
// it may hold the token the control surfaces use.
ControlToken ensure_control_token(const TokenKeychain& keychain = {});

// A new token in place of the stored one; every control surface holding the
// old one is refused from then on.
ControlToken replace_control_token(const TokenKeychain& keychain = {});

// A new token: 32 bytes from the system's random source, base64url without
// padding (43 characters).
QString new_control_token();

} // namespace secrets
