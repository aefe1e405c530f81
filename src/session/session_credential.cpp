#include "session/session_credential.h"

#include "secrets/secret_store.h"
#include "session/session_log.h"

#include <QtGlobal>

Credential _session_credential(const std::function<secrets::ReadResult()>& read_stored_key)
{
    Credential result;
    const auto stored = read_stored_key();
    if (stored.value && !stored.value->trimmed().isEmpty()) {
        qCDebug(session_log) << "API key from the keychain";
        result.credential = stored.value->trimmed();
        return result;
    }
    if (!stored.error.isEmpty())
        qCDebug(session_log) << "keychain gave no API key:" << stored.error;
    const QString env = qEnvironmentVariable("GEMINI_API_KEY").trimmed();
    if (!env.isEmpty()) {
        qCDebug(session_log) << "API key from GEMINI_API_KEY";
        result.credential = env;
        return result;
    }
    qCDebug(session_log) << "no API key in the keychain or GEMINI_API_KEY";
    result.error = NO_API_KEY_ERROR;
    return result;
}
