#include "ui/udisks_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMap>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "model/messages.h"
#include "operations/drive_list.h"
#include "volume/volume_reader.h"

namespace fw::ui {

namespace {

const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString manager_path = QStringLiteral("/org/freedesktop/UDisks2");
const QString block_interface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString drive_interface = QStringLiteral("org.freedesktop.UDisks2.Drive");

// How long an open may wait: polkit's dialog waits for the user.
constexpr int password_wait_ms = 10 * 60 * 1000;

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

// A connection of its own when the bus is named, under a name no other
// client shares; else the system bus.
QDBusConnection connect_bus(QString& own_name)
{
    static std::atomic<int> clients{0};
    const QByteArray address = qgetenv(udisks_bus_variable);
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    own_name = QStringLiteral("fennowick-udisks-%1").arg(++clients);
    return QDBusConnection::connectToBus(QString::fromUtf8(address), own_name);
}

std::string text_of(const QVariant& v)
{
    return v.toString().toStdString();
}

// A byte-string property ("ay") without its closing NUL.
std::string bytes_of(const QVariant& v)
{
    QByteArray b = v.toByteArray();
    while (!b.isEmpty() && b.back() == '\0')
        b.chop(1);
    return b.toStdString();
}

std::string error_text(const QDBusMessage& reply)
{
    return reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString();
}

} // namespace

UdisksClient::UdisksClient() : bus_(connect_bus(own_connection_)) {}

UdisksClient::~UdisksClient()
{
    if (installed_)
        set_source_opener({});
    release();
    if (!own_connection_.isEmpty())
        QDBusConnection::disconnectFromBus(own_connection_);
}

bool UdisksClient::list_blocks(std::vector<UdisksBlock>& out, std::string* why)
{
    out.clear();
    if (!bus_.isConnected()) {
        if (why)
            *why = "no D-Bus connection: " + bus_.lastError().message().toStdString();
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, manager_path,
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    QDBusMessage reply = bus_.call(call, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (why)
            *why = reply.type() == QDBusMessage::ErrorMessage ? error_text(reply) : "no answer";
        return false;
    }
    ManagedObjects objects;
    reply.arguments().at(0).value<QDBusArgument>() >> objects;

    std::map<std::string, std::string> listed;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QVariantMap block = it.value().value(block_interface);
        if (block.isEmpty() || block.value("IdUsage").toString() != "filesystem" || block.value("HintIgnore").toBool())
            continue;
        UdisksBlock b;
        b.object_path = it.key().path().toStdString();
        b.device = bytes_of(block.value("Device"));
        b.size = static_cast<int64_t>(block.value("Size").toULongLong());
        b.id_type = text_of(block.value("IdType"));
        b.id_version = text_of(block.value("IdVersion"));
        b.label = text_of(block.value("IdLabel"));
        b.system = block.value("HintSystem").toBool();
        if (b.device.empty() || b.size <= 0)
            continue;
        const QVariantMap drive = objects.value(block.value("Drive").value<QDBusObjectPath>()).value(drive_interface);
        const QString about = (drive.value("Vendor").toString().trimmed() + " " +
                               drive.value("Model").toString().trimmed()).trimmed();
        b.drive = about.toStdString();
        listed[b.device] = b.object_path;
        out.push_back(std::move(b));
    }
    std::sort(out.begin(), out.end(), [](const UdisksBlock& a, const UdisksBlock& b) { return a.device < b.device; });
    std::lock_guard lock(mutex_);
    objects_ = std::move(listed);
    return true;
}

int UdisksClient::open_device(const std::string& device, bool for_writing, std::string* why)
{
    QString object;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(device);
        if (it == objects_.end())
            return -1;
        object = QString::fromStdString(it->second);
    }
    if (!bus_.isConnected() || !(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        if (why)
            *why = "udisks2 cannot hand " + device + " over: the D-Bus connection passes no file descriptors";
        return -1;
    }
    // polkit may ask for the administrator's password.
    const QVariantMap options{{QStringLiteral("auth.no_user_interaction"), false}};
    auto ask = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, object, block_interface, method);
        call.setArguments(arguments);
        call.setInteractiveAuthorizationAllowed(true);
        return bus_.call(call, QDBus::Block, password_wait_ms);
    };
    QDBusMessage reply = ask(for_writing ? QStringLiteral("OpenForRestore") : QStringLiteral("OpenForBackup"),
                             {options});
    // Those open the device exclusively, which the kernel refuses while the
    // volume is mounted or already open that way; a plain open serves then.
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == "org.freedesktop.UDisks2.Error.Failed") {
        QDBusMessage plain = ask(QStringLiteral("OpenDevice"), {for_writing ? QStringLiteral("w") : QStringLiteral("r"),
                                                                 options});
        if (plain.type() == QDBusMessage::ReplyMessage)
            reply = plain;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (why) {
            if (reply.errorName().startsWith("org.freedesktop.UDisks2.Error.NotAuthorized"))
                *why = "udisks2 refused to open " + device + " (" + reply.errorName().toStdString() +
                       "): the administrator's password was not given.";
            else
                *why = "udisks2 could not open " + device + ": " +
                       (reply.type() == QDBusMessage::ErrorMessage ? error_text(reply) : std::string("no answer"));
        }
        return -1;
    }
    const auto handed = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
    const int fd = handed.isValid() ? ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0 && why)
        *why = "udisks2 handed over no descriptor for " + device;
    return fd;
}

int UdisksClient::kept_descriptor(const std::string& device, bool for_writing, std::string* why)
{
    const auto key = std::make_pair(device, for_writing);
    {
        std::lock_guard lock(mutex_);
        if (auto it = kept_.find(key); it != kept_.end())
            return ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    }
    // Without the lock: the call may wait for the password.
    const int fd = open_device(device, for_writing, why);
    if (fd < 0)
        return -1;
    std::lock_guard lock(mutex_);
    auto [it, added] = kept_.emplace(key, fd);
    if (!added)
        ::close(fd);   // another thread opened it meanwhile
    return ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
}

void UdisksClient::install_opener()
{
    set_source_opener([this](const std::string& path, bool for_writing, std::string* why) {
        return kept_descriptor(path, for_writing, why);
    });
    installed_ = true;
}

void UdisksClient::release()
{
    std::lock_guard lock(mutex_);
    for (auto& [key, fd] : kept_)
        ::close(fd);
    kept_.clear();
}

DriveListing list_drives(FoundSet& found, Host& host, const std::vector<std::string>& sources, bool detect_devices,
                         UdisksClient* udisks)
{
    DriveListing listing;
    std::vector<UdisksBlock> blocks;
    if (detect_devices && udisks && udisks->list_blocks(blocks)) {
        // Descriptors kept from the last list are given back: a refresh
        // leaves the devices free for others.
        udisks->release();
        listing.through_udisks = true;
        get_drives(found, host, sources, false, &listing.errors);
        std::vector<DescribedDevice> described;
        for (const auto& b : blocks) {
            if (std::find(sources.begin(), sources.end(), b.device) != sources.end())
                continue;
            std::string about;
            for (const std::string* part : {&b.label, &b.drive})
                if (!part->empty())
                    about += (about.empty() ? "" : ", ") + *part;
            described.push_back({b.device, b.size, b.id_type, b.id_version, about.empty() ? "" : "(" + about + ")"});
        }
        add_described_devices(found, host, described, &listing.errors);
        return listing;
    }
    get_drives(found, host, sources, detect_devices, &listing.errors, &listing.unreadable);
    return listing;
}

std::vector<QString> listing_notes(const DriveListing& listing, int32_t lang_base)
{
    std::vector<QString> notes;
    for (const auto& e : listing.errors)
        notes.push_back(QString::fromStdString(" Error: cannot read " + e.source + ": " + e.message));
    // Only a refusal of this user's rights has something to do about it.
    std::string refused;
    for (const auto& e : listing.unreadable)
        if (e.system_error == EACCES || e.system_error == EPERM)
            refused += (refused.empty() ? "" : ", ") + e.source;
    if (!refused.empty() && ::geteuid() != 0)
        notes.push_back(QString::fromStdString(
            message_text(Event(Message::drive_unreadable, 0, {}, device_access_advice), lang_base) + " (" +
            refused + ")"));
    return notes;
}

} // namespace fw::ui
