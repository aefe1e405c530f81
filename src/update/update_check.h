#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace dialogs {

// What the update manifest offers: its version, the page to open (always
// http or https) and its notes ("" when absent).
struct UpdateOffer {
    QString latest;
    QString url;
    QString notes;
};

// Reads a manifest body. nullopt when the body is not a JSON object or its
// version is empty. The url is the manifest's when its scheme is http or
// https, else `fallback_url`. Pure.
std::optional<UpdateOffer> parse_manifest(const QByteArray& body, const QString& fallback_url);

// `url` when it is an absolute http or https address with a host, else `fallback_url`.
QString safe_download_url(const QString& url, const QString& fallback_url);

// "A new version of Devidaz Azod (1.17) is available.\n\n{notes}\n\nOpen the download page now?"
QString update_prompt_text(const UpdateOffer& offer);
// "🔔 Update 1.17 available — 📖 Guide bar → {url without scheme}"
QString update_status_text(const UpdateOffer& offer);

// Fetches base + "/version.json" once, without blocking the thread it lives
// on. Create, call start and read the answer on one thread with an event loop
// (the UI thread). Every failure is silent: `done` gets nullopt.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<UpdateOffer>)>;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    // `done` runs once, later, on this object's thread: with an offer only
    // when `running_version` is older than the manifest's version. Only one
    // check at a time; a second start while one runs is ignored.
    void start(const QString& base, const QString& running_version, Done done,
        std::chrono::milliseconds timeout = std::chrono::seconds(8));

private:
    void finish(QNetworkReply* reply);

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QString running_version_;
    Done done_;
};

} // namespace dialogs
