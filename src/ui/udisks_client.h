// The udisks2 service, for a window that does not run as root: the block
// devices it lists, and the descriptors it opens for us once polkit has asked
// for the administrator's password. What it hands over goes to the volume
// layer's opener, so the engines read it as any other source.
#pragma once
#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/records.h"
#include "volume/host.h"
#include "volume/probe.h"
#include "volume/source.h"

namespace fw::ui {

// The environment variable that names the bus to find udisks2 on (a D-Bus
// address); without it, the system bus.
inline constexpr const char* udisks_bus_variable = "FENNOWICK_UDISKS_BUS";

// A block device with a file system, as udisks2 describes it.
struct UdisksBlock {
    std::string object_path;
    std::string device;       // "/dev/sdb1"
    int64_t size = 0;         // bytes
    std::string id_type;      // "vfat", "ntfs", "exfat", ...
    std::string id_version;   // "FAT32", ...
    std::string label;
    std::string drive;        // vendor and model of the drive it is on
    bool system = false;      // the machine's own (HintSystem)
};

class UdisksClient {
public:
    UdisksClient();
    ~UdisksClient();
    UdisksClient(const UdisksClient&) = delete;
    UdisksClient& operator=(const UdisksClient&) = delete;

    // Asks udisks2 for its block devices: those holding a file system that
    // are not to be hidden, the machine's own included (a user may well look
    // for deleted files on them). False with `why` set when the service does
    // not answer. The devices listed are the ones open_device takes.
    bool list_blocks(std::vector<UdisksBlock>& out, std::string* why = nullptr);

    // Opens a listed device through udisks2: OpenForBackup for reading,
    // OpenForRestore for writing (a confirmed wipe); polkit asks for the
    // password when the user lacks the right. When the exclusive open these
    // make is refused (a mounted volume, or one this program already reads),
    // the plain OpenDevice is asked instead. Returns a descriptor the caller
    // owns, or -1 with `why` set; a device that was not listed gives -1 with
    // `why` left empty.
    int open_device(const std::string& device, bool for_writing, std::string* why);

    // Makes this client the volume layer's opener until it is destroyed: a
    // listed device is opened once for each way and handed out as copies of
    // that descriptor, so the readers of one run share one open.
    void install_opener();
    // Closes the descriptors kept for the opener (those handed out stay
    // open); the next open asks udisks2 again.
    void release();

private:
    int kept_descriptor(const std::string& device, bool for_writing, std::string* why);

    QString own_connection_;   // the name of a connection of its own, if any
    QDBusConnection bus_;
    std::mutex mutex_;
    std::map<std::string, std::string> objects_;      // device -> object path
    std::map<std::pair<std::string, bool>, int> kept_;   // (device, for writing) -> descriptor
    bool installed_ = false;
};

// What a listing of the window's drives left out.
struct DriveListing {
    std::vector<SourceError> errors;       // named sources that cannot be read
    std::vector<SourceError> unreadable;   // the machine's devices this user cannot open
    bool through_udisks = false;           // the devices came from udisks2
};

// Rebuilds the window's drive list: the named sources, then (when
// `detect_devices` is set) the machine's devices, from udisks2 when `udisks`
// is given and its service answers, else from this machine's device table.
// Devices from udisks2 are listed without being opened.
DriveListing list_drives(FoundSet& found, Host& host, const std::vector<std::string>& sources, bool detect_devices,
                         UdisksClient* udisks);

// The log lines about a listing: each named source that cannot be read, and
// once, when devices could not be opened, " Unable to read drive.
// Administrator rights may be required." with what to do and the devices.
std::vector<QString> listing_notes(const DriveListing& listing, int32_t lang_base);

} // namespace fw::ui
