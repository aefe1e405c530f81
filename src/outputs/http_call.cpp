#include "outputs/http_call.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

void http_call(QNetworkAccessManager* nam, QNetworkRequest request, const QByteArray& verb,
    const QByteArray& body, std::chrono::milliseconds timeout, std::function<void(HttpOutcome)> done)
{
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = body.isEmpty() ? nam->sendCustomRequest(request, verb)
                                          : nam->sendCustomRequest(request, verb, body);
    auto timed_out = std::make_shared<bool>(false);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timed_out] {
        *timed_out = true;
        reply->abort();
    });
    timer->start(timeout);
    QObject::connect(reply, &QNetworkReply::finished, nam, [reply, timed_out, done = std::move(done)] {
        HttpOutcome outcome;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*timed_out) {
            outcome.error = QStringLiteral("timed out");
        } else if (status.isValid()) {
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
