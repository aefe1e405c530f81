/*
 * Finds the API key, first in the keychain and then in the environment, and wraps that search as
 * an asynchronous source. The source runs the keychain read through KeychainThread and races it
 * against a timer; whichever answers first reaches the caller's callback, and the later answer is
 * dropped.
 */
#include "session/session_credential.h"

#include "secrets/keychain_thread.h"
#include "secrets/secret_store.h"
#include "session/session_log.h"

#include <QTimer>
#include <QtGlobal>

#include <exception>
#include <memory>
#include <utility>

Credential _session_credential(const std::function<secrets::ReadResult()>& read_stored_key)
{
    Credential result;
    const auto stored = read_stored_key();
    if (stored.value && !stored.value->trimmed().isEmpty()) {
        qCDebug(session_log) << "API key from the keychain";
        result.api_key = stored.value->trimmed();
        return result;
    }
    if (!stored.error.isEmpty())
        qCDebug(session_log) << "keychain gave no API key:" << stored.error;
    // Tried even after a keychain error, so a key here hides that error.
    const QString env = qEnvironmentVariable("GEMINI_API_KEY").trimmed();
    if (!env.isEmpty()) {
        qCDebug(session_log) << "API key from GEMINI_API_KEY";
        result.api_key = env;
        return result;
    }
    // A failed keychain read can be retried; a keychain that simply holds no key cannot, and gets
    // NO_API_KEY_ERROR below.
    if (!stored.error.isEmpty()) {
        result.error = stored.error;
        result.retry = true;
        return result;
    }
    qCDebug(session_log) << "no API key in the keychain or GEMINI_API_KEY";
    result.error = NO_API_KEY_ERROR;
    return result;
}

// The returned source keeps a reference to the keychain thread, which must outlive it.
CredentialSource keychain_credential_source(KeychainThread& keychain, std::chrono::milliseconds keychain_wait)
{
    return [&keychain, keychain_wait](QObject* context, std::function<void(Credential)> done) {
        // The keychain's answer and the time-out both run on the context's
        // thread; the first one counts.
        auto answered = std::make_shared<bool>(false);
        // Copies of this function go to both paths, so the flag is shared through a pointer.
        std::function<void(Credential)> answer = [answered, done = std::move(done)](Credential credential) {
            if (!std::exchange(*answered, true))
                done(std::move(credential));
        };
        keychain.run<Credential>(
            context,
            [] {
                // An exception becomes an ordinary error result, so the caller still gets an
                // answer.
                try {
                    return _session_credential([] { return secrets::read_secret(secrets::GEMINI_API_KEY); });
                } catch (const std::exception& e) {
                    return Credential{std::nullopt, QString::fromUtf8(e.what())};
                }
            },
            answer, std::chrono::steady_clock::now() + keychain_wait);
        // The time-out is passed on as a failed read, so the environment key still gets its
        // chance. With the context destroyed, the timer does not fire.
        QTimer::singleShot(keychain_wait, context, [answer, keychain_wait] {
            const QString reason = QStringLiteral("the keychain did not answer within %1 s")
                                       .arg(double(keychain_wait.count()) / 1000.0);
            answer(_session_credential([&] { return secrets::ReadResult{std::nullopt, true, reason}; }));
        });
    };
}
