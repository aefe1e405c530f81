#include "session/session_credential.h"

#include "secrets/secret_store.h"

#include <QtGlobal>

Credential _session_credential(const std::function<secrets::ReadResult()>& read_stored_key)
{
    Credential result;
    const auto stored = read_stored_key();
    if (stored.value && !stored.value->trimmed().isEmpty()) {
        result.credential = stored.value->trimmed();
        return result;
    }
    const QString env = qEnvironmentVariable("GEMINI_API_KEY").trimmed();
    if (!env.isEmpty()) {
        result.credential = env;
        return result;
    }
    result.error = NO_API_KEY_ERROR;
    return result;
}
