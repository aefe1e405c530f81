#include "pong_delay.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr char OPCODE_PONG = 0xA;

// The length of a frame header whose second byte is `second`.
int header_length(unsigned char second)
{
    const int length7 = second & 0x7f;
    return 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

quint64 payload_length(const QByteArray& header)
{
    const int length7 = static_cast<unsigned char>(header[1]) & 0x7f;
    if (length7 < 126)
        return quint64(length7);
    const int bytes = length7 == 126 ? 2 : 8;
    quint64 length = 0;
    for (int i = 0; i < bytes; ++i)
        length = (length << 8) | static_cast<unsigned char>(header[2 + i]);
    return length;
}

} // namespace

qint64 PongDelaySocket::writeData(const char* data, qint64 size)
{
    if (delay_ms_ <= 0 || releasing_)
        return QSslSocket::writeData(data, size);
    qint64 at = 0;
    // The upgrade's HTTP answer goes first, as it is.
    while (!upgraded_ && at < size) {
        http_tail_ = (http_tail_ + data[at++]).right(4);
        upgraded_ = http_tail_ == "\r\n\r\n";
    }
    QByteArray passed(data, at);
    const auto end_frame = [&] {
        in_payload_ = false;
        if (!pong_)
            return;
        ++held_;
        QTimer::singleShot(delay_ms_, this, [this, pong = std::exchange(pong_bytes_, {})] {
            due_.push_back(pong);
            release_due();
        });
    };
    while (at < size) {
        if (!in_payload_) {
            header_.append(data[at++]);
            if (header_.size() < 2 || header_.size() < header_length(static_cast<unsigned char>(header_[1])))
                continue;
            pong_ = (header_[0] & 0x0f) == OPCODE_PONG;
            (pong_ ? pong_bytes_ : passed).append(header_);
            payload_left_ = payload_length(header_);
            header_.clear();
            in_payload_ = true;
            if (payload_left_ == 0)
                end_frame();
            continue;
        }
        const qint64 n = qint64(std::min<quint64>(payload_left_, quint64(size - at)));
        (pong_ ? pong_bytes_ : passed).append(data + at, n);
        payload_left_ -= quint64(n);
        at += n;
        if (payload_left_ == 0)
            end_frame();
    }
    if (!passed.isEmpty() && QSslSocket::writeData(passed.constData(), passed.size()) < 0)
        return -1;
    release_due(); // a frame may have ended that held them up
    return size;
}

void PongDelaySocket::release_due()
{
    // Not inside a frame that went out in part: a header goes out only once
    // it is whole, and a pong being held goes out not at all.
    const bool between_frames = !in_payload_ || pong_;
    if (!between_frames || state() != QAbstractSocket::ConnectedState)
        return;
    releasing_ = true;
    while (!due_.empty()) {
        write(due_.front());
        due_.pop_front();
        --held_;
    }
    releasing_ = false;
}

void PongDelayServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new PongDelaySocket(this);
    socket->setSocketDescriptor(descriptor);
    addPendingConnection(socket);
}
