// link-demo: the serial link library as the engine will use it. Starts the simulated card on a
// pseudo-terminal, loads the staged VeltranaSerial.so by path, opens the link through
// CreateATComm and sends the identity commands one by one, printing each command's status and
// the length and line names of its reply. Exits 0 only when every command completed with
// status 0.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "include/ATComm.h"
#include "platform/core/AppPaths.h"
#include "sim/card/SimCard.h"

namespace {

// The card's reports are not the demo's business; every line is offered and refused.
class NoReports final : public IXmlInterface {
  public:
    bool Init(const char*) override { return true; }
    bool ConvertXmlToPlainText(const char*, char*) override { return false; }
    bool IsURC(const char*, unsigned) override { return false; }
    // On refusal the output pointer is left unwritten, here and in ConvertResponseToXml.
    bool ConvertURCToXml(const char*, char**) override { return false; }
    bool ConvertResponseToXml(const char*, char**) override { return false; }
    void Release() override {}
};

// What one command ended with; the status stays -1 until a report fills it in.
struct Outcome {
    int status = -1;
    std::string reply;
};

// Turns the link's reply callback into a blocking wait. UniqueFunction files each report under its
// identifier and wakes the waiter; wait() looks the identifier up, so a report that comes before
// the wait starts is still found.
class Replies final : public IATReply {
  public:
    bool Init() override { return true; }
    int UniqueFunction(const char* guid, const char* data, int length, int status,
                       const char*) override {
        std::lock_guard g(m_);
        // The length decides where the reply ends, so no terminator is needed and NUL bytes inside
        // it are kept.
        done_[guid] = {status, std::string(data, static_cast<std::size_t>(length))};
        cv_.notify_all();
        return 0;
    }
    void UndefinedResponseOrURC(const char*, int) override {}
    void Release() override {}

    // Returns false after 10 seconds without a report and leaves out untouched. The limit is a
    // hang guard: it is longer than the 2000 ms that command() sets, so the link's own time-out
    // report should come first.
    bool wait(const std::string& guid, Outcome& out) {
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, std::chrono::seconds(10), [&] { return done_.count(guid) > 0; })) {
            return false;
        }
        out = done_[guid];
        return true;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_. Entries are not removed; each command brings a new identifier, so an old
    // outcome is not mistaken for a new one.
    std::map<std::string, Outcome> done_;
};

// Random identifier in the version 4 UUID layout: the third group starts with a fixed 4, and the
// fourth lies between 8000 and bfff.
std::string newGuid() {
    // Seeded once and kept between calls. Draws take no lock, which fits a demo that builds its
    // commands on the main thread only.
    static std::mt19937_64 rng{std::random_device{}()};
    const uint64_t a = rng(), b = rng();
    // 32 hex digits, 4 hyphens and the terminating NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | (b >> 50)),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}

// Builds a record with one item. The snprintf calls cut a text that is too long for its field and
// still terminate it.
tagAT_CMD command(const char* name, const char* text) {
    tagAT_CMD cmd;
    cmd.uiCount = 1;
    tagAT_CMD_ITEM& item = cmd.stItem[0];
    item.iPriority = 0;
    item.iTimeout = 2000;
    std::snprintf(item.szName, sizeof item.szName, "%s", name);
    std::snprintf(item.szText, sizeof item.szText, "%s", text);
    // Measured on the copy in the record, so it agrees with szText even if the text was cut;
    // "AT+CGMI" gives 7.
    item.uiTextLen = static_cast<uint32_t>(std::strlen(item.szText));
    // Two characters, a backslash and an r, not a carriage return: the field takes the terminator
    // in spelled-out form.
    std::snprintf(item.szEnd, sizeof item.szEnd, "\\r");
    std::snprintf(item.szGuid, sizeof item.szGuid, "%s", newGuid().c_str());
    return cmd;
}

// "CGMI-NAME, OK": the names the link matches lines by, which never carry more than a header.
std::string lineNames(const std::string& reply) {
    // Traced on "\r\r\nVELTRANA\r\n\r\nOK": the lone CR is trimmed to nothing, VELTRANA has no
    // colon and becomes "(value)", the empty line is skipped, and the result is "(value), OK". A
    // line "+CSQ: 20,99" would give "+CSQ".
    std::string names;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        // A CR LF at pos is the one that ended the line before. Stepping over it makes each pass
        // move forward, so the loop ends.
        std::size_t from = reply.compare(pos, 2, "\r\n") == 0 ? pos + 2 : pos;
        std::size_t end = reply.find("\r\n", from);
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        while (!line.empty() && (line.front() == '\r' || line.front() == ' '))
            line.erase(0, 1);
        if (!line.empty()) {
            const auto colon = line.find(':');
            // A line without a colon is the bare answer, such as a serial number, so a placeholder
            // is printed in its place.
            std::string name = colon == std::string::npos ? "(value)" : line.substr(0, colon);
            if (line == "OK" || line == "ERROR")
                name = line;
            names += (names.empty() ? "" : ", ") + name;
        }
        pos = end;
    }
    return names;
}

}  // namespace

int main() {
    // mkdtemp writes the generated name into this array, so it cannot be a pointer to a literal.
    char folder[] = "/tmp/link-demo-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("link-demo: mkdtemp");
        return 1;
    }
    int failures = 0;
    {
        // The inner block destroys the card before the final rmdir, which removes a directory only
        // when it is empty.
        lumora::sim::CardOptions options;
        options.folder = folder;
        options.atName = "ttyVT.AT";
        lumora::sim::SimCard card(options);
        std::printf("link-demo: simulated card on %s (%s)\n", card.atPort().c_str(),
                    card.atDevice().c_str());

        const std::string library = lumora::frameworksDir() + "/" + VELTRANA_SERIAL_LIBRARY;
        // RTLD_NOW resolves the library's functions here, so a missing one fails the load with a
        // message and not a later call.
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            std::fprintf(stderr, "link-demo: cannot load %s: %s\n", library.c_str(), ::dlerror());
            ::rmdir(folder);
            return 1;
        }
        auto create = reinterpret_cast<PFN_CreateATComm>(::dlsym(handle, "CreateATComm"));
        // The link is given pointers to both objects, so they must live until it has been
        // released.
        NoReports xml;
        Replies replies;
        IATInitiative* link = nullptr;
        // The tests run left to right: a missing entry point or a refused version ends the chain
        // before link is used. If only Init fails, a link exists and must still be released.
        if (!create || !create(kATCommVersion, &xml, &replies, &link) ||
            !link->Init(card.atPort().c_str())) {
            std::fprintf(stderr, "link-demo: the link did not open %s\n", card.atPort().c_str());
            if (link != nullptr)
                link->Release();
            ++failures;
        } else {
            const std::vector<std::pair<const char*, const char*>> identity = {
                {"CGMI", "AT+CGMI"}, {"CGMM", "AT+CGMM"}, {"CGMR", "AT+CGMR"},
                {"CIMI", "AT+CIMI"}, {"GSN", "AT+GSN"},   {"MEID", "AT^MEID"},
            };
            int code = 0;
            char message[1024] = {};
            for (const auto& [name, text] : identity) {
                const tagAT_CMD cmd = command(name, text);
                // Reports are matched by the identifier of a command's last item, which here is
                // also its first.
                const std::string guid = cmd.stItem[0].szGuid;
                const auto t0 = std::chrono::steady_clock::now();
                Outcome out;
                // A command the link refuses gets no report, so the short circuit avoids waiting
                // 10 seconds for one. The measured time covers hand-over, writing, the card's
                // answer and waking this thread.
                if (!link->UniqueFunction(cmd, code, message) || !replies.wait(guid, out)) {
                    std::printf("%-5s not completed\n", name);
                    ++failures;
                    continue;
                }
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                std::printf("%-5s status %d, reply %zu bytes (%s), %lld us\n", name, out.status,
                            out.reply.size(), lineNames(out.reply).c_str(),
                            static_cast<long long>(us));
                // A command that was reported with another status still has its line printed, but
                // counts as a failure.
                if (out.status != AT_STATUS_OK)
                    ++failures;
            }
            // Release comes before dlclose because the link's code lies in the library that is
            // about to be unloaded.
            link->Release();
        }
        ::dlclose(handle);
        std::printf("link-demo: card received %zu commands\n", card.commandsReceived());
    }
    ::rmdir(folder);
    std::printf("link-demo: %s\n", failures == 0 ? "all commands completed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
