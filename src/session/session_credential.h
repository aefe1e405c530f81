#pragma once

#include "secrets/secret_store.h"
#include "session/session_environment.h"

#include <chrono>
#include <functional>

class KeychainThread;

inline const QString NO_API_KEY_ERROR
    = QStringLiteral("No Gemini API key — add yours in ⚙ Settings → Language & AI");

// How long a run waits for the keychain before it asks again.
inline constexpr std::chrono::milliseconds KEYCHAIN_WAIT{5000};

// The credential rule: the API key saved in the keychain, else the
// GEMINI_API_KEY environment variable. A keychain that holds no key and no
// variable: NO_API_KEY_ERROR. A keychain that failed, and no variable: its
// reason, to be asked again. Blocks on `read_stored_key`. The key is never
// logged or shown. Any thread.
Credential _session_credential(const std::function<secrets::ReadResult()>& read_stored_key);

// The application's credential source: the rule above, run on `keychain`
// (which must outlive the source's calls). A keychain that has not answered
// within `keychain_wait` counts as failed; its call is dropped if it has not
// started by then.
CredentialSource keychain_credential_source(
    KeychainThread& keychain, std::chrono::milliseconds keychain_wait = KEYCHAIN_WAIT);
