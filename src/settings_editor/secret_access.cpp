/*
 * Reduces a keychain read to a presence report without the value, and carries out a list of edits
 * through the supplied functions.
 */
#include "settings_editor/secret_access.h"

namespace settings_editor {

SecretPresence presence_of(const secrets::ReadResult& read)
{
    SecretPresence presence;
    // An empty stored value counts as not stored.
    presence.stored = read.value.has_value() && !read.value->isEmpty();
    presence.keychain_unavailable = read.keychain_unavailable;
    presence.error = read.error;
    return presence;
}

std::vector<SecretFailure> apply_secret_edits(
    const SecretAccess& access, const std::vector<SecretEdit>& edits)
{
    std::vector<SecretFailure> failures;
    for (const SecretEdit& edit : edits) {
        // Starts out as success, so an edit of kind keep touches nothing and reports no failure.
        tl::expected<void, QString> done;
        if (edit.kind == SecretEdit::Kind::store)
            done = access.write(edit.key, edit.value);
        else if (edit.kind == SecretEdit::Kind::remove)
            done = access.remove(edit.key);
        // A failure does not stop the loop; later edits are still tried.
        if (!done)
            failures.push_back({edit.key, done.error()});
    }
    return failures;
}

} // namespace settings_editor
