/*
 * Makes blocking calls out of QtKeychain's asynchronous jobs. Each function builds its job on the
 * stack, lets run() wait for the end, and then reads the outcome from the job. An entry that does
 * not exist is no failure when reading or deleting.
 */
#include "secrets/secret_store.h"

#include "secrets/secrets_log.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace secrets {
namespace {

// Runs a keychain job to its end on the calling thread.
void run(QKeychain::Job& job)
{
    // The job is on the caller's stack and is still read after run(), so it must not delete
    // itself.
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

bool unavailable(QKeychain::Error error)
{
    // Other errors, such as the user refusing access, leave the flag false and are reported by
    // their text alone.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::OtherError || error == QKeychain::AccessDenied;
}

} // namespace

ReadResult read_secret(const QString& key)
{
    QKeychain::ReadPasswordJob job(SERVICE);
    job.setKey(key);
    run(job);
    ReadResult result;
    if (job.error() == QKeychain::NoError) {
        result.value = job.textData();
    } else if (job.error() != QKeychain::EntryNotFound) {
        // EntryNotFound skips this branch: no value, no error and no flag together mean "not
        // stored", which ensure_control_token() relies on before it writes a new token.
        result.keychain_unavailable = unavailable(job.error());
        result.error = job.errorString();
        qCDebug(secrets_log) << "keychain read of" << key << "failed:" << result.error;
    }
    return result;
}

tl::expected<void, QString> write_secret(const QString& key, const QString& value)
{
    QKeychain::WritePasswordJob job(SERVICE);
    job.setKey(key);
    job.setTextData(value);
    run(job);
    if (job.error() != QKeychain::NoError) {
        qCDebug(secrets_log) << "keychain write of" << key << "failed:" << job.errorString();
        return tl::unexpected(job.errorString());
    }
    return {};
}

tl::expected<void, QString> delete_secret(const QString& key)
{
    QKeychain::DeletePasswordJob job(SERVICE);
    job.setKey(key);
    run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        qCDebug(secrets_log) << "keychain removal of" << key << "failed:" << job.errorString();
        return tl::unexpected(job.errorString());
    }
    return {};
}

} // namespace secrets
