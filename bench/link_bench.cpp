// Round trip of one AT command through the serial link against the simulated card in instant
// mode, next to its floor: the same exchange by a bare client on the same pseudo-terminal.
// Also the link at the card's real pace (115200 baud), and the line framing alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "include/ATComm.h"
#include "platform/testing/TempDir.h"
#include "seriallink/ATInitiative.h"
#include "seriallink/Console.h"
#include "seriallink/Lines.h"
#include "sim/card/SimCard.h"

namespace {

// A private folder for the run, removed with what is in it.
using Folder = lumora::test::TempDir;

class Engine final : public IXmlInterface, public IATReply {
  public:
    bool Init(const char*) override { return true; }
    bool ConvertXmlToPlainText(const char*, char*) override { return false; }
    bool IsURC(const char*, unsigned) override { return false; }
    bool ConvertURCToXml(const char*, char**) override { return false; }
    bool ConvertResponseToXml(const char*, char**) override { return false; }
    bool Init() override { return true; }
    int UniqueFunction(const char*, const char*, int, int status, const char*) override {
        std::lock_guard g(m_);
        ++done_;
        lastStatus_ = status;
        cv_.notify_one();
        return 0;
    }
    void UndefinedResponseOrURC(const char*, int) override {}
    void Release() override {}

    // Waits for the report of the n-th command.
    int wait(long n) {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return done_ >= n; });
        return lastStatus_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    long done_ = 0;
    int lastStatus_ = -1;
};

tagAT_CMD command(const char* text) {
    tagAT_CMD cmd;
    cmd.uiCount = 1;
    tagAT_CMD_ITEM& item = cmd.stItem[0];
    item.iPriority = 0;
    item.iTimeout = 2000;
    std::snprintf(item.szName, sizeof item.szName, "CGMI");
    std::snprintf(item.szText, sizeof item.szText, "%s", text);
    item.uiTextLen = static_cast<uint32_t>(std::strlen(text));
    std::snprintf(item.szEnd, sizeof item.szEnd, "\\r");
    std::snprintf(item.szGuid, sizeof item.szGuid, "2f1c7a52-6b8e-4d0f-9a55-1c3e5b7d9f01");
    return cmd;
}

void linkRoundTrip(benchmark::State& state, lumora::sim::Pace pace) {
    vserial::setConsoleSink([](std::string_view) {});  // console lines cost more than the link
    Folder dir;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    o.pace = pace;
    lumora::sim::SimCard card(o);
    card.withState([](lumora::sim::CardState& s) { s.echo = false; });  // as the engine sets it
    Engine engine;
    vserial::CATInitiative link(&engine, &engine);
    if (!link.Init(card.atPort().c_str())) {
        state.SkipWithError("the link did not open the card's port");
        return;
    }
    const tagAT_CMD cmd = command("AT+CGMI");
    int code = 0;
    char message[1024] = {};
    long n = 0;
    for (auto _ : state) {
        link.UniqueFunction(cmd, code, message);
        if (engine.wait(++n) != AT_STATUS_OK) {
            state.SkipWithError("command failed");
            break;
        }
    }
    link.Release();
    vserial::setConsoleSink({});
}

void BM_LinkRoundTrip(benchmark::State& state) {
    linkRoundTrip(state, lumora::sim::Pace::Instant);
}
BENCHMARK(BM_LinkRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: the same command and answer over the same pseudo-terminal and card, with a bare
// raw client instead of the link (no threads, no queues, no line matching).
void BM_PtyRoundTripFloor(benchmark::State& state) {
    Folder dir;
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    lumora::sim::SimCard card(o);
    card.withState([](lumora::sim::CardState& s) { s.echo = false; });
    const int fd = ::open(card.atPort().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const std::string out = "AT+CGMI\r";
    char buf[256];
    for (auto _ : state) {
        if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            break;
        std::string got;
        while (!got.ends_with("OK\r\n")) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 2000);
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
}
BENCHMARK(BM_PtyRoundTripFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

// At the card's real pace: 8 bytes out and 18 back at 115200 baud are about 2.3 ms on the wire.
void BM_LinkRoundTripAt115200(benchmark::State& state) {
    linkRoundTrip(state, lumora::sim::Pace::Serial);
}
BENCHMARK(BM_LinkRoundTripAt115200)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Framing alone: a typical reply, read in one piece, joined and split into lines.
void BM_LineAssembler(benchmark::State& state) {
    const std::string reply = "\r\n^SYSINFO:2,3,0,4,1\r\n\r\n+CSQ: 20,99\r\n\r\nOK\r\n";
    vserial::CLineAssembler lines;
    uint64_t mark = 0;
    for (auto _ : state) {
        lines.Append(reply, ++mark);
        while (auto line = lines.Next())
            benchmark::DoNotOptimize(line->text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_LineAssembler);

}  // namespace

BENCHMARK_MAIN();
