// A stand-in for the udisks2 service, for tests. On the bus whose address is
// the first argument it takes the name org.freedesktop.UDisks2 and lists, for
// each further argument DEVICE=IMAGE:ANSWER, a vfat block device of the image's
// size on a drive "Fenno Stick 3000", plus one device udisks2 marks to be
// hidden and one holding a partition table. Opening a device answers as
// ANSWER says:
//   open     OpenForBackup, OpenForRestore and OpenDevice hand over the image
//            (read-only, or write-only for writing);
//   refuse   every open is refused as polkit refuses a user;
//   busy     the exclusive opens fail as for a mounted volume; OpenDevice works.
// An open without "auth.no_user_interaction": false is refused as polkit does
// when it may not ask. Prints "ready" once it is on the bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

namespace {

const QString root = QStringLiteral("/org/freedesktop/UDisks2");
const QString block_interface = QStringLiteral("org.freedesktop.UDisks2.Block");

struct Device {
    QString object;
    QString node;
    QString image;
    QString answer;
};

QVariantMap block(const QString& node, qulonglong size, const QString& usage, bool ignore, const QString& drive,
                  const QString& label)
{
    return {{"Device", QVariant::fromValue(node.toUtf8() + '\0')},
            {"Size", QVariant::fromValue(size)},
            {"IdUsage", usage},
            {"IdType", usage == "filesystem" ? QStringLiteral("vfat") : QString()},
            {"IdVersion", usage == "filesystem" ? QStringLiteral("FAT16") : QString()},
            {"IdLabel", label},
            {"HintIgnore", ignore},
            {"HintSystem", false},
            {"Drive", QVariant::fromValue(QDBusObjectPath(drive))}};
}

class FakeUdisks : public QDBusVirtualObject {
public:
    explicit FakeUdisks(QList<Device> devices) : devices_(std::move(devices)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        if (m.path() == root && m.member() == "GetManagedObjects") {
            bus.send(m.createReply(QVariant::fromValue(objects())));
            return true;
        }
        for (const Device& d : devices_)
            if (m.path() == d.object && m.interface() == block_interface) {
                bus.send(open(m, d));
                return true;
            }
        return false;
    }

private:
    ManagedObjects objects() const
    {
        ManagedObjects out;
        const QString drive = root + "/drives/Fenno_Stick_3000";
        out[QDBusObjectPath(drive)] = {
            {"org.freedesktop.UDisks2.Drive", {{"Vendor", "Fenno"}, {"Model", "Stick 3000 "}}}};
        int n = 0;
        for (const Device& d : devices_)
            out[QDBusObjectPath(d.object)] = {{block_interface, block(d.node, QFileInfo(d.image).size(), "filesystem",
                                                                      false, drive, "FENNO" + QString::number(++n))}};
        out[QDBusObjectPath(root + "/block_devices/hidden")] = {
            {block_interface, block("/dev/fennowick-absent/hidden", 1 << 20, "filesystem", true, drive, "HIDDEN")}};
        out[QDBusObjectPath(root + "/block_devices/table")] = {
            {block_interface, block("/dev/fennowick-absent/table", 1 << 20, "", false, drive, "")}};
        return out;
    }

    QDBusMessage open(const QDBusMessage& m, const Device& d) const
    {
        const bool plain = m.member() == "OpenDevice";
        if (!plain && m.member() != "OpenForBackup" && m.member() != "OpenForRestore")
            return m.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        const QVariantList args = m.arguments();
        const QVariantMap options = args.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(args.back());
        const bool writing = plain ? args.value(0).toString() != "r" : m.member() == "OpenForRestore";
        std::fprintf(stderr, "fake udisks2: %s %s\n", qPrintable(m.member()), qPrintable(d.node));
        if (!options.contains("auth.no_user_interaction") || options.value("auth.no_user_interaction").toBool())
            return m.createErrorReply("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                      "Not authorized to perform operation");
        if (d.answer == "refuse")
            return m.createErrorReply("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                                      "Not authorized to perform operation");
        if (d.answer == "busy" && !plain)
            return m.createErrorReply("org.freedesktop.UDisks2.Error.Failed",
                                      "Error opening device " + d.node + ": Device or resource busy");
        const int fd = ::open(QFile::encodeName(d.image).constData(), (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (fd < 0)
            return m.createErrorReply("org.freedesktop.UDisks2.Error.Failed", "cannot open the image");
        QDBusUnixFileDescriptor handed(fd);   // keeps its own copy
        ::close(fd);
        return m.createReply(QVariant::fromValue(handed));
    }

    QList<Device> devices_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake_udisks ADDRESS [DEVICE=IMAGE:ANSWER...]\n");
        return 2;
    }
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<ManagedObjects>();
    QList<Device> devices;
    for (int i = 2; i < argc; ++i) {
        const QString device_arg = QString::fromLocal8Bit(argv[i]);
        const int eq = device_arg.indexOf('='), colon = device_arg.lastIndexOf(':');
        if (eq <= 0 || colon <= eq) {
            std::fprintf(stderr, "fake_udisks: bad device %s\n", argv[i]);
            return 2;
        }
        devices.push_back({root + "/block_devices/fake" + QString::number(i - 1), device_arg.left(eq),
                           device_arg.mid(eq + 1, colon - eq - 1), device_arg.mid(colon + 1)});
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "fake");
    FakeUdisks fake(devices);
    if (!bus.isConnected() || !bus.registerVirtualObject(root, &fake, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.UDisks2")) {
        std::fprintf(stderr, "fake_udisks: cannot serve on %s: %s\n", argv[1], qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
