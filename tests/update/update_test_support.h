#pragma once
// Helpers for the update tests: an in-memory preferences store, an alert presenter that records
// what it was shown, a tiny HTTP server on the loopback address and a way to wait for the event loop.
#include "support/memory_preferences.h"
#include "update/update_alert.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace tn::test {

using tn::testing::MemoryPreferences;

class RecordingPresenter final : public UpdateAlertPresenter {
public:
    size_t present(const UpdateAlert& alert) override {
        shown.push_back(alert);
        return answer;
    }

    std::vector<UpdateAlert> shown;
    size_t answer = 1; // "Later" in the release alert
};

// Spins the Qt event loop until done() holds or the time runs out; returns done().
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Lets the event loop run for a while, for tests that expect nothing to happen.
inline void spin(int ms) {
    waitUntil([] { return false; }, ms);
}

// Answers every HTTP request with one configured response and records the request heads.
class FeedServer {
public:
    FeedServer() {
        server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/wersje.json";
    }
    void serve(QByteArray body, int status = 200) {
        body_ = std::move(body);
        status_ = status;
    }
    // Accepts requests but never answers them.
    void hang() { hang_ = true; }

    int requestCount() const { return static_cast<int>(requests_.size()); }
    const QByteArray& lastRequest() const { return requests_.back(); }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                requests_.push_back(buffer->left(end));
                buffer->clear();
                if (hang_)
                    return;
                QByteArray response =
                    "HTTP/1.1 " + QByteArray::number(status_) + " Status\r\n" +
                    "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body_.size()) +
                    "\r\nConnection: close\r\n\r\n" + body_;
                socket->write(response);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer server_;
    QByteArray body_;
    int status_ = 200;
    bool hang_ = false;
    std::vector<QByteArray> requests_;
};

// An address on the loopback interface where nothing listens.
inline std::string deadURL() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    quint16 port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/wersje.json";
}

} // namespace tn::test
