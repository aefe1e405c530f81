/*
 * Asks a server once for its version manifest and turns the answer into an optional offer and the
 * texts that present it. start sends the request and finish judges the reply: parse_manifest reads
 * it, is_older decides whether it is news, and done gets the offer or nullopt. While reply_ is set
 * a check is running, and that is what blocks a second start.
 */
#include "update/update_check.h"

#include "base/bounded_json.h"
#include "base/product.h"
#include "settings/config.h"
#include "update/update_log.h"
#include "update/version_compare.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace dialogs {

QString safe_download_url(const QString& url, const QString& fallback_url)
{
    // Surrounding spaces are cut first; StrictMode then rejects malformed text instead of
    // repairing it. Another scheme such as ftp, or a missing host, gives the fallback.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (parsed.isValid() && (scheme == QLatin1StringView("https") || scheme == QLatin1StringView("http"))
        && !parsed.host().isEmpty())
        return url.trimmed();
    return fallback_url;
}

std::optional<UpdateOffer> parse_manifest(const QByteArray& body, const QString& fallback_url)
{
    const Json manifest = parse_bounded_json<Json>(body.constData(), body.constData() + body.size());
    if (!manifest.is_object())
        return std::nullopt;
    UpdateOffer offer;
    // Strings as they are, numbers in their JSON form (a manifest may say
    // "version": 1.17), anything else empty.
    const auto text
        = [&manifest](const char* key) { return settings::json_text(settings::member(manifest, key)); };
    offer.latest = text("version").trimmed();
    // A version made only of spaces counts as missing.
    if (offer.latest.isEmpty())
        return std::nullopt;
    offer.url = safe_download_url(text("url"), fallback_url);
    offer.notes = text("notes");
    return offer;
}

QString update_prompt_text(const UpdateOffer& offer)
{
    // arg with three arguments fills all places in one pass, so a %1 inside the notes stays as
    // text.
    return QStringLiteral("A new version of %1 (%2) is available.\n\n%3\n\nOpen the download page now?")
        .arg(product::APP_NAME, offer.latest, offer.notes);
}

QString update_status_text(const UpdateOffer& offer)
{
    QString address = offer.url;
    for (const auto scheme : {QLatin1StringView("https://"), QLatin1StringView("http://")}) {
        // Case is ignored because safe_download_url returns the address as written, perhaps with
        // HTTPS in capitals.
        if (address.startsWith(scheme, Qt::CaseInsensitive)) {
            address = address.mid(scheme.size());
            break;
        }
    }
    return QStringLiteral("🔔 Update %1 available — 📖 Guide bar → %2").arg(offer.latest, address);
}

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
    , network_(new QNetworkAccessManager(this))
{
}

UpdateChecker::~UpdateChecker()
{
    // A reply still running is aborted with the manager; its answer is dropped.
    if (reply_)
        reply_->disconnect(this);
}

void UpdateChecker::start(
    const QString& base, const QString& running_version, Done done, std::chrono::milliseconds timeout)
{
    if (reply_)
        return;
    running_version_ = running_version;
    done_ = std::move(done);
    QNetworkRequest request(QUrl(base + QStringLiteral("/version.json")));
    // In milliseconds, 8000 by default. On expiry the reply is aborted and still ends in finish.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    qCDebug(update_log) << "update check:"
                        << request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_.data()] { finish(reply); });
}

void UpdateChecker::finish(QNetworkReply* reply)
{
    // Deleted later because this runs inside the reply's own signal. Clearing reply_ before done
    // is called lets done start another check.
    reply->deleteLater();
    reply_.clear();
    std::optional<UpdateOffer> offer;
    // 0 when no HTTP answer came, as after a refused connection.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        offer = parse_manifest(reply->readAll(), web::DOWNLOAD_PAGE);
        // Equal versions give no offer either.
        if (offer && !is_older(running_version_, offer->latest)) {
            qCDebug(update_log) << "update check: up to date, latest" << offer->latest;
            offer.reset();
        } else if (offer) {
            qCDebug(update_log) << "update check: version" << offer->latest << "offered";
        } else {
            qCDebug(update_log) << "update check: the manifest is not usable";
        }
    } else {
        qCDebug(update_log) << "update check failed: HTTP" << status << reply->errorString();
    }
    // Moved out before the call, so that a start made inside done keeps its new callback.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(std::move(offer));
}

} // namespace dialogs
