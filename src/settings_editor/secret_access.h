#pragma once

#include "secrets/secret_store.h"

#include <tl/expected.hpp>

#include <QString>

#include <functional>
#include <vector>

namespace settings_editor {

// The keychain calls the settings dialog makes; the real keychain unless a
// test stands in. Each call blocks, so the dialog makes them on a worker.
struct SecretAccess {
    std::function<secrets::ReadResult(const QString& key)> read = secrets::read_secret;
    std::function<tl::expected<void, QString>(const QString& key, const QString& value)> write
        = secrets::write_secret;
    std::function<tl::expected<void, QString>(const QString& key)> remove = secrets::delete_secret;
};

// Whether a secret is stored, without the secret itself.
struct SecretPresence {
    bool stored = false;
    bool keychain_unavailable = false;
    QString error; // the keychain's reason, never the secret
};
SecretPresence presence_of(const secrets::ReadResult& read);

// What Start does with one keychain entry.
struct SecretEdit {
    enum class Kind { keep, store, remove };
    QString key;
    Kind kind = Kind::keep;
    QString value; // only for store
};

// Applies the edits in order; returns the keychain's reason for each one that
// failed. Blocks: call on a worker thread.
struct SecretFailure {
    QString key;
    QString reason;
};
std::vector<SecretFailure> apply_secret_edits(
    const SecretAccess& access, const std::vector<SecretEdit>& edits);

} // namespace settings_editor
