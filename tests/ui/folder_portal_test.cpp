// The desktop's folder dialog through the XDG desktop portal, against a fake portal on a
// private session bus that this test starts: what OpenFile is sent, which folder the
// Response hands over, and our own dialog when no portal answers.
#include "support/temp_dir.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/portal_folder_dialog.h"
#include "ui_helpers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>

namespace tavik {
namespace {

// A dbus-daemon of the test's own, ended with the test. It reads a configuration with no
// service folders: the stock session configuration would let a call to the portal's name
// start the desktop's real portal wherever one is installed.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=" TAVIK_SOURCE_DIR "/tests/support/private_session_bus.conf"),
                QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    bool up() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString& name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// The FileChooser side of a portal: records each OpenFile call and replies with the
// request object the portal documentation gives for the caller's token.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(QDBusConnection bus, bool refuse = false)
        : m_bus(std::move(bus))
        , m_refuse(refuse)
    {
        m_bus.registerVirtualObject(PortalFolderDialog::objectPath, this);
        m_bus.registerService(PortalFolderDialog::service);
    }
    ~FakePortal() override
    {
        m_bus.unregisterService(PortalFolderDialog::service);
        m_bus.unregisterObject(PortalFolderDialog::objectPath);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.portal.FileChooser")
            || message.member() != QLatin1String("OpenFile"))
            return false;
        const QList<QVariant> args = message.arguments();
        parentWindow = args.value(0).toString();
        title = args.value(1).toString();
        options = qdbus_cast<QVariantMap>(args.value(2).value<QDBusArgument>());
        if (m_refuse) {
            ++calls;
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("no file chooser here")));
            return true;
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                     .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // Counted last: the test reads the fields above once it sees the call.
        ++calls;
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        return true;
    }
    void respond(uint response, const QStringList& uris)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << QVariantMap { { QStringLiteral("uris"), uris } };
        m_bus.send(signal);
    }

    std::atomic<int> calls = 0;
    QString parentWindow, title, handle;
    QVariantMap options;

private:
    QDBusConnection m_bus;
    bool m_refuse;
};

struct Answer {
    std::optional<QString> chosen;
};

TEST(FolderPortal, SendsTheRequestAndTakesTheFolderFromTheResponse)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
    FakePortal portal(bus.connect(QStringLiteral("portal")));
    test::TempDir dir;
    const QString folder = dir.file(QStringLiteral("Scans"));
    QDir().mkpath(folder);
    QFile file(dir.file(QStringLiteral("scan.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    const struct {
        const char* name;
        FolderChooser::Options options;
        uint response;
        QStringList uris;
        std::optional<QString> chosen;
    } cases[] = {
        { "confirmed, with a label", { QStringLiteral("Ingest"), false }, 0, { QUrl::fromLocalFile(folder).toString() },
            folder },
        { "destination, the desktop's own label", { QString(), true }, 0, { QUrl::fromLocalFile(folder).toString() },
            folder },
        { "cancelled", { QStringLiteral("Ingest"), false }, 1, {}, std::nullopt },
        { "ended by the portal", { QString(), false }, 2, {}, std::nullopt },
        { "a file is not a folder", { QString(), false }, 0, { QUrl::fromLocalFile(file.fileName()).toString() },
            std::nullopt },
        // Both lead to the folder from here: relative to the working folder, and with the
        // path's first folder read as a host, which a local path of the form "//tmp/..."
        // reaches too.
        { "a relative path", { QString(), false }, 0, { QStringLiteral("file:Scans") }, std::nullopt },
        { "a folder on another machine", { QString(), false }, 0,
            { QStringLiteral("file://%1/%2").arg(folder.section(u'/', 1, 1), folder.section(u'/', 2)) }, std::nullopt },
    };
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FolderChooser chooser;
        chooser.setPortalBus(bus.connect(QStringLiteral("client%1").arg(++round)));
        QSignalSpy ownDialog(&chooser, &FolderChooser::requested);
        Answer answer;
        const int callsBefore = portal.calls;
        chooser.choose(c.options, [&answer](const QUrl& url) { answer.chosen = url.toLocalFile(); });
        ASSERT_TRUE(test::waitFor([&] { return portal.calls == callsBefore + 1; }));
        EXPECT_TRUE(chooser.pending());
        EXPECT_EQ(portal.title, FolderChooser::title());
        EXPECT_EQ(portal.parentWindow, QString()); // offscreen: no X window to name
        EXPECT_EQ(portal.options.value("directory"), QVariant(true));
        EXPECT_EQ(portal.options.value("multiple"), QVariant(false));
        EXPECT_EQ(portal.options.value("modal"), QVariant(true));
        EXPECT_FALSE(portal.options.value("handle_token").toString().isEmpty());
        EXPECT_EQ(portal.options.contains("accept_label"), !c.options.acceptLabel.isEmpty());
        EXPECT_EQ(portal.options.value("accept_label").toString(), c.options.acceptLabel);

        portal.respond(c.response, c.uris);
        ASSERT_TRUE(test::waitFor([&] { return !chooser.pending(); }));
        EXPECT_EQ(answer.chosen, c.chosen);
        EXPECT_EQ(ownDialog.count(), 0);
    }
}

TEST(FolderPortal, OwnDialogWhenNoPortalAnswers)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
    {
        // Nothing on the bus can be started on demand, whatever the machine has installed.
        QDBusConnection probe = bus.connect(QStringLiteral("probe"));
        const QDBusReply<QStringList> activatable = probe.interface()->activatableServiceNames();
        ASSERT_TRUE(activatable.isValid());
        for (const QString& name : activatable.value())
            EXPECT_EQ(name, QStringLiteral("org.freedesktop.DBus"));
    }
    {
        // Nobody owns the portal's name: our dialog is asked for before choose returns.
        FolderChooser chooser;
        chooser.setPortalBus(bus.connect(QStringLiteral("lonely")));
        QSignalSpy ownDialog(&chooser, &FolderChooser::requested);
        chooser.choose({ QStringLiteral("Ingest"), false }, [](const QUrl&) {});
        EXPECT_EQ(ownDialog.count(), 1);
        EXPECT_TRUE(chooser.pending());
        EXPECT_EQ(chooser.acceptLabel(), QStringLiteral("Ingest"));
    }
    {
        // A portal without a file chooser refuses the call: our dialog takes over.
        FakePortal portal(bus.connect(QStringLiteral("refusing")), true);
        FolderChooser chooser;
        chooser.setPortalBus(bus.connect(QStringLiteral("asking")));
        QSignalSpy ownDialog(&chooser, &FolderChooser::requested);
        chooser.choose({}, [](const QUrl&) {});
        ASSERT_TRUE(test::waitFor([&] { return ownDialog.count() == 1; }));
        EXPECT_EQ(portal.calls, 1);
        EXPECT_TRUE(chooser.pending());
    }
    {
        // No session bus at all.
        FolderChooser chooser;
        chooser.setPortalBus(QDBusConnection(QStringLiteral("never connected")));
        QSignalSpy ownDialog(&chooser, &FolderChooser::requested);
        chooser.choose({}, [](const QUrl&) {});
        EXPECT_EQ(ownDialog.count(), 1);
    }
}

} // namespace
} // namespace tavik
