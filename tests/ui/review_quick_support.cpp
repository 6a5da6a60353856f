/*
 * Backs the ReviewTest QML singleton of the Quick tests. holdStore queues a store write that
 * blocks on a semaphore until releaseStore, so writes queued after it wait behind it. seedNamed
 * writes images, then scans, classifies and recaptions them. startRequestCounter runs a loopback
 * server: answer records each request's path and replies 404.
 */
#include "review_quick_support.h"

#include "support/test_images.h"

#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtQml>

namespace tavik::test {

void ReviewTestHelper::holdStore(AppState* state)
{
    // A gate that is already held is released first, so calling holdStore twice never leaves the
    // earlier write blocked for good.
    releaseStore();
    // The semaphore starts at 0, so the queued write blocks in acquire. The lambda holds its own
    // shared_ptr, so the semaphore outlives the reset() in releaseStore.
    auto gate = std::make_shared<std::binary_semaphore>(0);
    m_gate = gate;
    state->database()->write([gate](Connection&) { gate->acquire(); });
}

void ReviewTestHelper::releaseStore()
{
    if (m_gate)
        m_gate->release();
    m_gate.reset();
}

int ReviewTestHelper::countCopies(const QString& folder) const
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!it.next().endsWith(QStringLiteral(".json")))
            ++n;
    return n;
}

int ReviewTestHelper::seedNamed(
    AppState* state, const QString& folder, const QStringList& names, const QString& caption)
{
    ImageOptions opts;
    opts.width = 120;
    opts.height = 80;
    opts.noise = true;
    for (const QString& name : names)
        writeImage(folder + QLatin1Char('/') + name, opts);
    QCoro::waitFor(state->scanFolder(folder));
    QCoro::waitFor(state->classifyAll());
    state->database()
        ->write(
            [caption](Connection& c) { c.execute(QStringLiteral("UPDATE predictions SET caption = ?"), { caption }); })
        .waitForFinished();
    QCoro::waitFor(state->reloadLibrary());
    return int(state->library().size());
}

int ReviewTestHelper::startRequestCounter()
{
    if (!m_server.isListening()) {
        // Straight to the loopback server, whatever proxy the environment names.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    return m_server.serverPort();
}

void ReviewTestHelper::answer(QTcpSocket* socket)
{
    // Only a whole request line is parsed. A partial one is left in the buffer and handled on a
    // later readyRead.
    if (!socket->canReadLine())
        return;
    // "GET /x.png HTTP/1.1"
    const QList<QByteArray> request = socket->readLine().trimmed().split(' ');
    // value(1) is the path, or an empty string when the line has no space.
    m_requests << QString::fromUtf8(request.value(1));
    socket->readAll();
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void registerReviewTestHelper()
{
    qmlRegisterSingletonType<ReviewTestHelper>(
        "Tavik.ReviewTest", 1, 0, "ReviewTest", [](QQmlEngine*, QJSEngine*) { return new ReviewTestHelper; });
}

} // namespace tavik::test
