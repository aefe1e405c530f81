#pragma once

#include "secrets/secret_store.h"

#include <functional>

#include "session/session_environment.h"

inline const QString NO_API_KEY_ERROR
    = QStringLiteral("No Gemini API key — add yours in ⚙ Settings → Language & AI");

// The credential source: the API key saved in the keychain, else the
// GEMINI_API_KEY environment variable. Blocks on the keychain, so it runs on
// a worker thread. The key is never logged or shown.
Credential _session_credential(const std::function<secrets::ReadResult()>& read_stored_key);
