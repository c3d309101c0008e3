// The serial port on a real pseudo-terminal (the simulated card's), with the scripted
// serial-system layer where a fault is needed.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <string>

#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "seriallink/ComPort.h"
#include "seriallink/CommMonitor.h"
#include "seriallink/tests/LinkTestSupport.h"
#include "sim/card/SimCard.h"

using lumora::test::eventually;

namespace {

class PortTest : public ::testing::Test {
  protected:
    PortTest() : card_(options()) {}
    lumora::sim::CardOptions options() {
        lumora::sim::CardOptions o;
        o.folder = dir_.path();
        return o;
    }
    bool contains(const std::string& text) const {
        return console_.text().find(text) != std::string::npos;
    }

    lumora::test::TempDir dir_;
    linktest::ConsoleCapture console_;
    lumora::sim::SimCard card_;
};

// A port whose chunks land on a receive queue that nobody consumes, so the test reads them.
struct ObservedPort {
    explicit ObservedPort(vserial::SerialSystem& sys = vserial::posixSerialSystem()) : port(sys) {
        port.SetRecvQThreadHandle(&queue);
    }
    vserial::CGEvent wake;
    vserial::CommMonitor idle{nullptr, nullptr};
    vserial::CRecvQThread queue{wake, idle};
    vserial::CComInterface port;
};

}  // namespace

TEST_F(PortTest, OpensRawAt115200AndTellsTheSpeedAsANumber) {
    ObservedPort p;
    ASSERT_TRUE(p.port.InitComInterface(card_.atPort().c_str(), 115200));
    EXPECT_TRUE(p.port.GetComStatus());
    EXPECT_TRUE(contains("Input baud rate changed to 115200"));
    // A pseudo-terminal has no modem lines: its ENOTTY is expected and not reported.
    EXPECT_FALSE(contains("DTR"));
    EXPECT_FALSE(contains("handshake"));
    p.port.CloseComModelPort();
    EXPECT_FALSE(p.port.GetComStatus());
}

TEST_F(PortTest, OpeningAMissingPathFails) {
    ObservedPort p;
    const std::string path = dir_.file("nothing");
    EXPECT_FALSE(p.port.InitComInterface(path.c_str(), 115200));
    EXPECT_TRUE(contains("Error opening serial port " + path + " - No such file or directory(2)."));
    EXPECT_FALSE(p.port.GetComStatus());
}

// Exclusive use holds even for root (the advisory lock), the failed opener leaves no
// descriptor behind, and the port is free again once closed.
TEST_F(PortTest, ASecondOpenerFailsUntilTheFirstCloses) {
    ObservedPort first;
    ASSERT_TRUE(first.port.InitComInterface(card_.atPort().c_str(), 115200));
    linktest::ScriptedSerialSystem sys;
    ObservedPort second(sys);
    EXPECT_FALSE(second.port.InitComInterface(card_.atPort().c_str(), 115200));
    EXPECT_TRUE(sys.openDescriptors().empty());
    EXPECT_TRUE(contains("Error setting TIOCEXCL on") || contains("Error locking serial port") ||
                contains("Error opening serial port"));
    first.port.CloseComModelPort();
    EXPECT_TRUE(second.port.InitComInterface(card_.atPort().c_str(), 115200));
}

TEST_F(PortTest, AFailedConfigurationStepClosesTheDescriptor) {
    const struct {
        const char* what;
        unsigned long ioctl;
        bool tcsetattr;
        bool opens;
        const char* message;
    } rows[] = {
        {"exclusive use refused", TIOCEXCL, false, false, "Error setting TIOCEXCL on"},
        {"attributes refused", 0, true, false, "Error setting tty attributes"},
        {"modem lines refused (not fatal)", TIOCMBIS, false, true, "Error asserting DTR"},
    };
    for (const auto& r : rows) {
        linktest::ScriptedSerialSystem sys;
        if (r.ioctl)
            sys.failIoctl(r.ioctl, EIO);
        if (r.tcsetattr)
            sys.failTcsetattr(EIO);
        ObservedPort p(sys);
        EXPECT_EQ(p.port.InitComInterface(card_.atPort().c_str(), 115200), r.opens) << r.what;
        EXPECT_TRUE(contains(r.message)) << r.what;
        EXPECT_EQ(sys.openDescriptors().size(), r.opens ? 1u : 0u) << r.what;
        p.port.CloseComModelPort();
        EXPECT_TRUE(sys.openDescriptors().empty()) << r.what;
    }
}

TEST_F(PortTest, EachReadIsOneChunkEndedByANul) {
    ObservedPort p;
    ASSERT_TRUE(p.port.InitComInterface(card_.atPort().c_str(), 115200));
    card_.sendRaw("OK\r\n", "OK");
    ASSERT_TRUE(eventually([&] { return p.queue.QueuedChunks() >= 1; }));
    const auto chunk = p.queue.TakeQ();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->data.Size(), 5u);
    EXPECT_EQ(chunk->data.View(), std::string("OK\r\n\0", 5));
    EXPECT_FALSE(chunk->portDown);
}

TEST_F(PortTest, PartialWritesContinueWithTheRest) {
    linktest::ScriptedSerialSystem sys;
    ObservedPort p(sys);
    ASSERT_TRUE(p.port.InitComInterface(card_.atPort().c_str(), 115200));
    sys.limitWrites(2, 3);
    EXPECT_TRUE(p.port.WriteComModelData("AT+CGMI\r", 8));
    EXPECT_EQ(sys.writeSizes(), (std::vector<std::size_t>{3, 3, 2}));
    ASSERT_TRUE(card_.waitForCommands(1));
    EXPECT_EQ(card_.commands(), std::vector<std::string>{"AT+CGMI"});

    // Five attempts of 3 bytes do not carry 20 bytes: false.
    sys.limitWrites(5, 3);
    const std::string text = "AT+CLVL=1;+CMUT=0;+X";
    EXPECT_FALSE(p.port.WriteComModelData(text.data(), static_cast<long>(text.size())));
    EXPECT_EQ(sys.writeCalls(), 3 + 5);
    EXPECT_TRUE(contains("Try #5"));
}

TEST_F(PortTest, WritingToAClosedPortMakesNoAttempt) {
    linktest::ScriptedSerialSystem sys;
    ObservedPort p(sys);
    EXPECT_FALSE(p.port.WriteComModelData("AT\r", 3));
    EXPECT_EQ(sys.writeCalls(), 0);
}

// The card goes away: the reader sees the hang-up, marks the port lost, tells the receive side
// and ends; closing afterwards does not hang and closes the descriptor.
TEST_F(PortTest, HangUpMarksThePortLost) {
    linktest::ScriptedSerialSystem sys;
    ObservedPort p(sys);
    ASSERT_TRUE(p.port.InitComInterface(card_.atPort().c_str(), 115200));
    card_.hangUp();
    ASSERT_TRUE(eventually([&] { return !p.port.GetComStatus(); }));
    ASSERT_TRUE(eventually([&] { return p.queue.QueuedChunks() >= 1; }));
    EXPECT_TRUE(p.queue.TakeQ()->portDown);
    EXPECT_TRUE(contains("port lost:"));
    EXPECT_FALSE(p.port.WriteComModelData("AT\r", 3));
    p.port.CloseComModelPort();
    EXPECT_TRUE(sys.openDescriptors().empty());
}

// Output the line keeps back (a line held by flow control, a far end that stopped reading)
// is given a short drain and then dropped: closing never waits for the far end.
TEST_F(PortTest, ClosingDropsOutputTheLineKeepsBack) {
    linktest::ScriptedSerialSystem sys;
    ObservedPort p(sys);
    ASSERT_TRUE(p.port.InitComInterface(card_.atPort().c_str(), 115200));
    sys.holdOutput(100);
    p.port.CloseComModelPort();
    EXPECT_EQ(sys.outputFlushes(), 1);
    EXPECT_TRUE(contains("Dropping 100 bytes not sent."));
    EXPECT_TRUE(sys.openDescriptors().empty());
    // Nothing kept back: no flush.
    ASSERT_TRUE(p.port.InitComInterface(card_.atPort().c_str(), 115200));
    p.port.CloseComModelPort();
    EXPECT_EQ(sys.outputFlushes(), 1);
}

TEST(PortSpeeds, TableMapsRatesToCodes) {
    EXPECT_EQ(vserial::SpeedCode(115200), static_cast<speed_t>(B115200));
    EXPECT_EQ(vserial::SpeedValue(B115200), 115200);
    EXPECT_EQ(vserial::SpeedCode(12345), 0u);
}
