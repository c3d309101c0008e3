// Which folder entries are serial ports, and the stable names sysfs gives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/serialports/LinuxSerialPortWatcher.h"
#include "platform/testing/TempDir.h"

namespace fs = std::filesystem;
using lumora::serialports::absentUart;
using lumora::serialports::isSerialPortName;
using lumora::serialports::stableName;

TEST(SerialPortName, Filter) {
    const struct {
        const char* entry;
        bool port;
    } rows[] = {
        {"ttyUSB0", true},    {"ttyACM3", true},     {"ttyS0", true},
        {"ttyVT.AT", true},   {"ttyVT.Modem", true}, {"tty", false},
        {"tty0", false},      {"tty63", false},  // virtual consoles
        {"ttyprintk", false}, {"console", false},    {"cu.usbmodem", false},
        {"", false},          {"TTYUSB0", false},    {"ptmx", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(isSerialPortName(r.entry), r.port) << r.entry;
}

class FakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        // A USB card: an option-driver port below its interface, and a cdc-acm port whose
        // device link points at the interface itself.
        dir_.write("sys/devices/pci0/usb1/1-2/idVendor", "12d1\n");
        dir_.write("sys/devices/pci0/usb1/1-2/idProduct", "1001\n");
        dir_.write("sys/devices/pci0/usb1/1-2/1-2:1.2/bInterfaceNumber", "02\n");
        fs::create_directories(dir_.file("sys/devices/pci0/usb1/1-2/1-2:1.2/ttyUSB2"));
        dir_.write("sys/devices/pci0/usb1/1-3/idVendor", "1a2b\n");
        dir_.write("sys/devices/pci0/usb1/1-3/idProduct", "00c0\n");
        dir_.write("sys/devices/pci0/usb1/1-3/1-3:1.0/bInterfaceNumber", "00\n");
        // Attribute texts the kernel never writes.
        dir_.write("sys/devices/pci0/usb1/1-4/idVendor", "../x\n");
        dir_.write("sys/devices/pci0/usb1/1-4/idProduct", "0001\n");
        dir_.write("sys/devices/pci0/usb1/1-4/1-4:1.0/bInterfaceNumber", "00\n");
        fs::create_directories(dir_.file("sys/devices/platform/serial8250/tty/ttyS0"));
        link("ttyUSB2", "../../../devices/pci0/usb1/1-2/1-2:1.2/ttyUSB2");
        link("ttyACM0", "../../../devices/pci0/usb1/1-3/1-3:1.0");
        link("ttyACM1", "../../../devices/pci0/usb1/1-4/1-4:1.0");
        link("ttyS0", "../../../devices/platform/serial8250/tty/ttyS0");
        dir_.write("sys/class/tty/ttyS0/type", "4\n");
        dir_.write("sys/class/tty/ttyS3/type", "0\n");
        link("ttyOut", "/etc");  // leaves the sysfs root
    }
    void link(const std::string& tty, const std::string& target) {
        fs::create_directories(dir_.file("sys/class/tty/" + tty));
        fs::create_directory_symlink(target, dir_.file("sys/class/tty/" + tty + "/device"));
    }
    std::string root() const { return dir_.file("sys"); }

    lumora::test::TempDir dir_;
};

TEST_F(FakeSysfs, StableNames) {
    const struct {
        const char* kernel;
        const char* name;
    } rows[] = {
        {"ttyUSB2", "usb-12d1_1001-if02"},
        {"ttyACM0", "usb-1a2b_00c0-if00"},
        {"ttyACM1", ""},  // a vendor id that is not hexadecimal
        {"ttyS0", ""},    // not on a USB interface
        {"ttyOut", ""},   // device link outside the root
        {"ttyNone", ""},  // no sysfs entry (a pseudo-terminal)
        {"..", ""},
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(stableName(root(), r.kernel), r.name) << r.kernel;
    EXPECT_EQ(stableName(dir_.file("nothing"), "ttyUSB2"), "");
}

TEST_F(FakeSysfs, AbsentUart) {
    EXPECT_TRUE(absentUart(root(), "ttyS3"));
    EXPECT_FALSE(absentUart(root(), "ttyS0"));
    EXPECT_FALSE(absentUart(root(), "ttyUSB2"));  // no type attribute
    EXPECT_FALSE(absentUart(root(), "ttyNone"));
}
