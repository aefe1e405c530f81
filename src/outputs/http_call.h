#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

// The result of one HTTP request. `completed` is true when a reply with a
// status line arrived, whatever the status; otherwise `error` says why not
// (no connection, time-out, ...).
struct HttpOutcome {
    bool completed = false;
    int status = 0;
    QByteArray body;
    QString error;
};

// The most of a reply's body that is taken: ProPresenter and the relay
// answer a few KB at most. A peer that sends more (a wrong address, a hostile
// host on the network) is cut off rather than buffered whole.
inline constexpr qint64 MAX_REPLY_BYTES = 1024 * 1024;

// `error` with every query cut from the addresses it names ("?…"): Qt's
// reasons may quote the whole URL, and a query can carry a credential.
QString without_queries(const QString& error);

// Sends one request on `nam` (a body is JSON unless the request names its
// Content-Type) and calls `done` once, on nam's thread, when the
// reply has finished or `timeout` has passed (the whole request, not only a
// silence). A body over MAX_REPLY_BYTES fails the request. Call on nam's
// thread; that thread must run an event loop.
void http_call(QNetworkAccessManager* nam, QNetworkRequest request, const QByteArray& verb,
    const QByteArray& body, std::chrono::milliseconds timeout, std::function<void(HttpOutcome)> done);
