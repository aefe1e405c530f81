#include "outputs/http_call.h"

#include "outputs/outputs_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

QString without_queries(const QString& error)
{
    static const QRegularExpression query(QStringLiteral(R"(\?[^\s"'<>]*)"));
    return QString(error).replace(query, QStringLiteral("?…"));
}

void http_call(QNetworkAccessManager* nam, QNetworkRequest request, const QByteArray& verb,
    const QByteArray& body, std::chrono::milliseconds timeout, std::function<void(HttpOutcome)> done)
{
    if (!body.isEmpty() && !request.header(QNetworkRequest::ContentTypeHeader).isValid())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = body.isEmpty() ? nam->sendCustomRequest(request, verb)
                                          : nam->sendCustomRequest(request, verb, body);
    // Why we ended the reply ourselves, if we did: the first reason stands.
    auto cut_off = std::make_shared<QString>();
    const auto cut = [reply, cut_off](const QString& why) {
        if (cut_off->isEmpty()) {
            *cut_off = why;
            reply->abort();
        }
    };
    // On every piece as it comes (download progress is only told now and then).
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, cut] {
        if (reply->bytesAvailable() > MAX_REPLY_BYTES)
            cut(QStringLiteral("the answer was larger than %1 KB").arg(MAX_REPLY_BYTES / 1024));
    });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [cut] { cut(QStringLiteral("timed out")); });
    timer->start(timeout);
    // Failures only (a caption on its way is no news), named by scheme, host,
    // port and path: never user info or a query.
    const QString where
        = request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    auto logged = [verb, where, done = std::move(done)](HttpOutcome outcome) {
        if (!outcome.completed)
            qCDebug(outputs_log) << verb << where << "failed:" << without_queries(outcome.error);
        else if (outcome.status < 200 || outcome.status >= 300)
            qCDebug(outputs_log) << verb << where << "answered HTTP" << outcome.status;
        done(std::move(outcome));
    };
    QObject::connect(reply, &QNetworkReply::finished, nam, [reply, cut_off, done = std::move(logged)] {
        HttpOutcome outcome;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!cut_off->isEmpty()) {
            outcome.error = *cut_off;
        } else if (status.isValid() && (reply->error() == QNetworkReply::NoError || status.toInt() >= 400)) {
            // An error status is an answer; below 400, an error means the
            // body did not arrive whole (cut off, or a compression bomb).
            outcome.completed = true;
            outcome.status = status.toInt();
            outcome.body = reply->readAll();
        } else {
            outcome.error = reply->errorString();
        }
        reply->deleteLater();
        done(std::move(outcome));
    });
}
