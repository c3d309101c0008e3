// engine-demo: the AT command engine core against the simulated card. Starts the card (its
// whole dialect) on a pseudo-terminal, loads the client's description file, loads the staged
// VeltranaSerial.so through the executor, asks the card's identity, signal and system
// information, sends the package query and waits for its answer, which arrives as a report
// and is read on a report thread. Exits 0 only when every step worked.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/XmlParser.h"
#include "platform/core/AppPaths.h"
#include "sim/card/SimCard.h"

namespace {

// Guards the answer and its flag, which a report thread writes and main reads.
std::mutex g_m;
std::condition_variable g_cv;
bool g_answered = false;
_MSG g_answer{};

// Called on a report thread. Record and flag change under one lock, so whoever sees the flag set
// also sees the complete record.
void OnMessage(_MSG msg) {
    std::lock_guard g(g_m);
    g_answer = msg;
    g_answered = true;
    g_cv.notify_all();
}

// Runs one command and returns its code, 0 for success; the named reply value is printed only
// then. With bodyLast a second item of the same name, in form 0, carries the text that follows the
// prompt.
int Ask(const char* name, unsigned form, std::vector<std::pair<const char*, std::string>> params,
        const char* value, bool bodyLast = false) {
    vat::CCmdInfo info;
    info.AddCmd(name);
    info.SetCmdAction(form);
    for (const auto& [k, v] : params)
        info.AddParam(k, v.data(), static_cast<int>(v.size()));
    if (bodyLast) {
        info.AddCmd(name);
        info.SetCmdAction(0);
        // The closing \x1a is Ctrl-Z, which ends a message text typed at an AT prompt.
        const std::string body = "108\x1a";
        info.AddBody("text", body.data(), static_cast<int>(body.size()));
    }
    vat::CRetParse result;
    const int code = vat::CCmdExecutor::RunCommand(info, result, -1, 3);
    std::printf("%-8s -> %d", name, code);
    if (value && code == 0)
        std::printf("  %s = %s", value, result.GetText(value).value_or("").c_str());
    std::printf("\n");
    return code;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/engine-demo-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    int failures = 0;
    {
        lumora::sim::CardOptions o;
        o.folder = folder;
        o.rows = lumora::sim::fullDialect();
        lumora::sim::SimCard card(o);
        std::printf("simulated card on %s\n", card.atPort().c_str());
        vat::SetLineSinkForTests([](std::string_view) {});  // the engine's own lines
        const std::string description = lumora::resourcePath("VeltranaAT.xml");
        if (!vat::CXmlParser::GetInstance()->Init(description.c_str())) {
            std::printf("cannot load %s\n", description.c_str());
            return 1;
        }
        // Set before the executor opens the port, so that even an early report finds the callback.
        vat::CXmlParser::SetMsgNotify(&OnMessage);
        vat::CCmdExecutor* executor = vat::CCmdExecutor::GetInstance();
        executor->SetComPort(card.atPort().c_str());
        if (!executor->Init()) {
            std::printf("cannot load %s/VeltranaSerial.so or open the port\n",
                        lumora::frameworksDir().c_str());
            return 1;
        }
        // Each comparison adds 1 when a step fails, and the later steps still run.
        failures += Ask("ATE", 1, {{"value", "0"}}, nullptr) != 0;
        failures += Ask("CGMI", 0, {}, "manufacturer") != 0;
        failures += Ask("CGMM", 0, {}, "production_name") != 0;
        failures += Ask("MEID", 0, {}, "meid") != 0;
        failures += Ask("CSQ", 0, {}, "rssi") != 0;
        failures += Ask("SYSINFO", 0, {}, "sys_mode") != 0;
        failures += Ask("CMGF", 0, {{"mode", "1"}}, nullptr) != 0;
        // In the standard command mt 1 has new messages announced by their storage place, so it
        // must be set before the query whose answer is awaited.
        failures +=
            Ask("CNMI", 1, {{"mode", "1"}, {"mt", "1"}, {"bm", "0"}, {"ds", "0"}}, nullptr) != 0;
        failures += Ask("HCMGS", 1, {{"da", "36963"}}, "mr", true) != 0;
        std::unique_lock lk(g_m);
        // The predicate is checked before sleeping, so an answer that came while the last command
        // was still running is not missed.
        if (g_cv.wait_for(lk, std::chrono::seconds(10), [] { return g_answered; })) {
            std::size_t n = 0;
            // Counts in units of two bytes up to a zero unit. Both bytes must be zero, because a
            // plain digit in UCS-2 already has one zero byte.
            while (n + 1 < sizeof g_answer.szText &&
                   (g_answer.szText[n] != 0 || g_answer.szText[n + 1] != 0)) {
                n += 2;
            }
            std::printf("answer from %s at %s, format %d, %zu bytes of text\n", g_answer.szNumber,
                        g_answer.szTime, g_answer.iFormat, n);
        } else {
            std::printf("no answer to the package query\n");
            ++failures;
        }
        // Releasing the engine waits for its report threads; one of them still inside OnMessage
        // would need this mutex and could never end while main held it.
        lk.unlock();
        executor->Release();
        vat::CXmlParser::GetInstance()->Release();
    }
    std::filesystem::remove_all(folder);
    // Without failures the format has no conversion, and printf ignores the extra argument.
    std::printf(failures == 0 ? "all steps worked\n" : "%d steps failed\n", failures);
    return failures == 0 ? 0 : 1;
}
