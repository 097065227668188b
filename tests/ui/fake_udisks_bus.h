// A private D-Bus bus with the stand-in udisks2 service on it (see
// tests/fake_udisks), for the window's tests: started once, its address put
// where the udisks2 client looks for it.
#pragma once
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tools.h"
#include "ui/udisks_client.h"

namespace fw::test {

class FakeUdisksBus {
public:
    // One device per entry: its node, the image it stands for, and how the
    // service answers an open of it ("open", "refuse" or "busy"). `log` is
    // where the service writes what it was asked.
    struct Device {
        std::string node;
        std::string image;
        std::string answer;
    };

    FakeUdisksBus(const std::vector<Device>& devices, const std::string& log) : log_(log)
    {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted() || !bus_.waitForReadyRead(10000)) {
            failure_ = "dbus-daemon did not start: " + bus_.readAllStandardError().toStdString();
            return;
        }
        address_ = bus_.readLine().trimmed().toStdString();
        QStringList args{QString::fromStdString(address_)};
        for (const auto& d : devices)
            args << QString::fromStdString(d.node + "=" + d.image + ":" + d.answer);
        service_.setStandardErrorFile(QString::fromStdString(log_));
        service_.start(FAKE_UDISKS, args);
        if (!service_.waitForStarted() || !service_.waitForReadyRead(10000) ||
            service_.readLine().trimmed() != "ready") {
            failure_ = "the stand-in service did not start: " + read_file(log_);
            return;
        }
        ::setenv(ui::udisks_bus_variable, address_.c_str(), 1);
    }
    ~FakeUdisksBus()
    {
        ::unsetenv(ui::udisks_bus_variable);
        for (QProcess* p : {&service_, &bus_}) {
            p->kill();
            p->waitForFinished();
        }
    }
    FakeUdisksBus(const FakeUdisksBus&) = delete;
    FakeUdisksBus& operator=(const FakeUdisksBus&) = delete;

    // Empty when the bus and the service are up.
    const std::string& failure() const { return failure_; }
    const std::string& address() const { return address_; }

    // What the service was asked since the last look.
    std::string calls()
    {
        std::string all = read_file(log_);
        std::string news = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return news;
    }

private:
    std::string log_;
    std::string address_;
    std::string failure_;
    size_t seen_ = 0;
    QProcess bus_;
    QProcess service_;
};

} // namespace fw::test
