/*
 * Keeps the parsed description variants in two lists, reports and commands, and matches serial
 * text against the first and command replies against the second. IsURC joins a line to any waiting
 * text, finds the first report variant that fits and hands the report to a thread that StartReport
 * creates and lists. IsURC holds the pending mutex throughout and takes the list mutex, later the
 * thread mutex, inside it, so no code may take them the other way round. Shutdown has a fixed
 * order: refuse new reports, join the running ones, then withdraw the instance and delete it.
 */
#include "VeltranaAT/XmlParser.h"

#include <tinyxml.h>

#include <boost/thread/locks.hpp>
#include <cstring>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/ReplyParser.h"
#include "VeltranaAT/UrcParse.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Thread.h"
#include "platform/xml/SafeXml.h"

namespace vat {
namespace {

boost::mutex g_instanceMutex;
std::atomic<CXmlParser*> g_instance{nullptr};

}  // namespace

std::atomic<PFN_MsgNotify> CXmlParser::m_pMsgNotify{nullptr};
std::atomic<PFN_ModeNotify> CXmlParser::m_pModeNotify{nullptr};
std::atomic<PFN_MediumFullNotify> CXmlParser::m_pMediumFullNotify{nullptr};

// The atomic load keeps the usual path free of the mutex; the second look under it stops two
// threads from each creating an instance. After Release the next call creates an empty one, which
// needs Init again.
CXmlParser* CXmlParser::GetInstance() {
    if (CXmlParser* p = g_instance.load())
        return p;
    boost::lock_guard<boost::mutex> g(g_instanceMutex);
    if (g_instance.load() == nullptr)
        g_instance.store(new CXmlParser());
    return g_instance.load();
}

CXmlParser* CXmlParser::PeekInstance() {
    return g_instance.load();
}

// Built on first use and independent of the instance, so parts outlive a deleted parser unless
// Release clears them.
CLongSmsStore& CXmlParser::LongSmsStore() {
    static CLongSmsStore store;
    return store;
}

// Stopping comes first: a report arriving between the two calls would otherwise add a thread that
// the wait never sees. After Release both find nothing left to do.
CXmlParser::~CXmlParser() {
    StopReports();
    WaitForReports();
}

bool CXmlParser::Init(const char* path) {
    if (path == nullptr)
        return false;
    std::string bytes;
    if (const auto r = lumora::readWholeFile(path, bytes); !r) {
        LogLine("[VeltranaAT] cannot read the description file: %s", r.message.c_str());
        return false;
    }
    std::string error;
    if (!LoadText(bytes, &error)) {
        LogLine("[VeltranaAT] description file %s not loaded: %s", path, error.c_str());
        return false;
    }
    return true;
}

// Gathers the variants in local lists and takes the lock only to append them, so a failed parse
// leaves the loaded descriptions as they were. A bad node or variant is logged and skipped without
// making the load fail.
bool CXmlParser::LoadText(std::string_view xml, std::string* error) {
    TiXmlDocument doc;
    if (!lumora::parseXml(doc, xml, error))
        return false;
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) {
        if (error)
            *error = "no root element";
        return false;
    }
    std::vector<CATInfoPtr> reports, commands;
    for (const TiXmlElement* node = root->FirstChildElement("node"); node;
         node = node->NextSiblingElement()) {
        const char* name = node->Attribute("name");
        if (name == nullptr || std::strlen(name) > CATInfo::kMaxName) {
            LogLine("[VeltranaAT] node without a usable name skipped");
            continue;
        }
        for (const TiXmlElement* v = node->FirstChildElement(); v; v = v->NextSiblingElement()) {
            auto info = std::make_shared<CATInfo>();
            int type = 0;
            if (!info->ParseCommand(v, name, type)) {
                LogLine("[VeltranaAT] variant of %s skipped: %s", name, info->Error().c_str());
                continue;
            }
            (type == AT_ACTION_URC ? reports : commands).push_back(std::move(info));
        }
    }
    // Appending keeps file order, and both GetAtInfo and IsURC take the first variant that fits,
    // so an earlier load wins over a later one.
    boost::lock_guard<boost::mutex> g(listMutex_);
    reports_.insert(reports_.end(), reports.begin(), reports.end());
    commands_.insert(commands_.end(), commands.begin(), commands.end());
    return true;
}

CATInfoPtr CXmlParser::GetAtInfo(const char* name, unsigned type) const {
    if (name == nullptr)
        return nullptr;
    boost::lock_guard<boost::mutex> g(listMutex_);
    for (const auto& v : commands_) {
        if (v->Name() == name && static_cast<unsigned>(v->Type()) == type)
            return v;
    }
    return nullptr;
}

std::vector<CATInfoPtr> CXmlParser::CommandVariants() const {
    boost::lock_guard<boost::mutex> g(listMutex_);
    return commands_;
}

std::vector<CATInfoPtr> CXmlParser::ReportVariants() const {
    boost::lock_guard<boost::mutex> g(listMutex_);
    return reports_;
}

// The variant is looked up by the name and form of the item held in the queued data. For a command
// of two items that is the last one, so the reply is parsed by the description of the body, not of
// the line before the prompt.
bool CXmlParser::ConvertResponse(const char* guid, CRetParse& result) {
    const CAtCmdDataPtr data = CCmdQueue::GetInstance()->GetCmdData(guid);
    if (!data)
        return false;
    const CATInfoPtr info =
        GetAtInfo(data->Item().szName, static_cast<unsigned>(data->Item().iAction));
    if (!info) {
        ConsoleLine("Get at info error");
        return false;
    }
    std::string reply;
    int status = -1;
    data->GetReply(reply, status);
    return ParseRes(*info, reply, status, result);
}

bool CXmlParser::IsURC(const char* line, unsigned length) {
    try {
        boost::lock_guard<boost::mutex> g(pendingMutex_);
        std::string text = pending_;
        text.append(line ? line : "", line ? length : 0);
        const std::string_view examined = SkipLineEnds(text);
        // Text that is already waiting has matched a variant and so is not blank; this return is
        // reached only with nothing pending.
        if (examined.empty())
            return false;
        // Counted without the leading line ends: 1024 bytes are still examined, 1025 are dropped,
        // the new line together with the waiting text.
        if (examined.size() > kMaxReportText) {
            pending_.clear();
            return false;
        }
        std::vector<CATInfoPtr> reports;
        {
            boost::lock_guard<boost::mutex> lists(listMutex_);
            // A copy of the shared pointers lets the matching run without the list lock and keeps
            // each variant alive meanwhile.
            reports = reports_;
        }
        for (const auto& variant : reports) {
            // Fresh for each variant, so values left by a failed match cannot mix into the next,
            // and the report thread gets a set of its own.
            auto values = std::make_shared<CRetParse>();
            if (!ParseParams(examined, variant->Recv(), *values))
                continue;
            const int32_t end = variant->Recv().end;
            // An end of 0 means the report is complete at once. Otherwise the whole text is kept
            // and matched again from the start when the next line is added. The first variant that
            // fits decides, even if it has to wait.
            if (end != 0 && examined.find(static_cast<char>(end)) == std::string_view::npos) {
                pending_ = text;  // waits for the lines that bring the end character
                return true;
            }
            LogLine("[VeltranaAT] __URC name:%s, type:%s", variant->Name().c_str(),
                    variant->Recv().type.c_str());
            values->SetResult(0);
            auto report = std::make_shared<CUrcParse>(variant, std::string(examined), values);
            // Cleared before the thread starts: if that throws, the catch answers false and the
            // finished report is not joined to the next line.
            pending_.clear();
            StartReport(std::move(report));
            return true;
        }
        pending_.clear();
        return false;
    } catch (...) {
        // Never into the link's receive thread: the line is simply not a report.
        return false;
    }
}

void CXmlParser::StartReport(std::shared_ptr<CUrcParse> report) {
    boost::lock_guard<boost::mutex> g(threadsMutex_);
    // Ended threads are joined here, when the next report comes, so no separate cleaner is needed.
    ReapFinished();
    // IsURC still answers true, so a report that comes after StopReports is consumed without being
    // handled.
    if (!acceptReports_)
        return;
    // Shared with the thread because the list entry can go first: a thread detached by
    // WaitForReports still sets the flag afterwards.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A burst of reports (a full storage announcing every message) starts a thread each; with
    // the default 8 MiB stacks, glibc's cache of freed stacks holds only a few of them and the
    // rest are mapped and unmapped one by one, each unmap interrupting every processor that
    // runs a thread of the process. A handler needs a message record and a command's reply,
    // and the client's callback with what its observers do (a store write): half a megabyte
    // leaves room for that many times over.
    boost::thread::attributes attributes;
    attributes.set_stack_size(kReportThreadStack);
    boost::thread t(attributes, [report, done] {
        lumora::setCurrentThreadName("at report");
        ReportProcThread(report);
        done->store(true);
    });
    threads_.push_back({std::move(t), std::move(done)});
}

// The caller holds threadsMutex_. The join is short, since setting the flag is the last thing the
// thread's function does.
void CXmlParser::ReapFinished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

// Taking the mutex means a StartReport in progress has either listed its thread already or will
// see the refusal.
void CXmlParser::StopReports() {
    boost::lock_guard<boost::mutex> g(threadsMutex_);
    acceptReports_ = false;
}

void CXmlParser::ResumeReports() {
    boost::lock_guard<boost::mutex> g(threadsMutex_);
    acceptReports_ = true;
}

void CXmlParser::WaitForReports() {
    std::list<ReportThread> running;
    {
        boost::lock_guard<boost::mutex> g(threadsMutex_);
        // The threads are moved out so that the joins run without the mutex; a handler or the link
        // that needs it meanwhile is not blocked. Threads started after the swap are not waited
        // for, hence StopReports first.
        running.swap(threads_);
    }
    for (auto& r : running) {
        if (r.thread.get_id() == boost::this_thread::get_id()) {
            r.thread.detach();  // a report thread ending the engine ends by itself
        } else if (r.thread.joinable()) {
            r.thread.join();
        }
    }
}

std::size_t CXmlParser::RunningReports() const {
    boost::lock_guard<boost::mutex> g(threadsMutex_);
    std::size_t n = 0;
    for (const auto& r : threads_)
        n += r.done->load() ? 0 : 1;
    return n;
}

// The wait comes before the instance mutex is taken: a report thread blocked on that mutex in
// GetInstance could never be joined. The mutex is a global, so the guard can still unlock it after
// the object is gone.
void CXmlParser::Release() {
    StopReports();
    WaitForReports();
    LongSmsStore().Clear();
    boost::lock_guard<boost::mutex> g(g_instanceMutex);
    if (g_instance.load() == this)
        g_instance.store(nullptr);
    delete this;
}

int CXmlParser::GetSmsData(const char* text, unsigned length, char* out, unsigned capacity,
                           unsigned format, int& outLength, bool hexBody, const char* sender) {
    outLength = 0;
    // Callers read the record's text as a C string even when nothing was extracted: a
    // reused record must not keep an earlier message's text.
    if (out != nullptr && capacity > 0)
        std::memset(out, 0, std::min(capacity, format == 6 ? 2u : 1u));
    ExtractedSms sms;
    const int r =
        ExtractSmsBody(std::string_view(text ? text : "", text ? length : 0), format, hexBody, sms);
    if (r != 0 || !sms.found)
        return r;
    int result = 0;
    // Runs before the check of the output buffer, so a part reaches the store even when the caller
    // gives no room for text.
    if (sms.part.present && !GetLongSms(sender ? sender : "", sms.text, sms.part.reference,
                                        sms.part.total, sms.part.sequence)) {
        result = 14;
    }
    if (out == nullptr || capacity == 0)
        return result;
    // Room for the end: a NUL, or a zero unit for UCS-2 (whole units only).
    std::size_t n = std::min<std::size_t>(sms.text.size(), capacity - (format == 6 ? 2 : 1));
    // With capacity 1 the unsigned subtraction of 2 wraps to a huge value and the minimum would
    // pick the whole text.
    if (capacity < 2 && format == 6)
        n = 0;
    // Capacity 9 leaves room for 7 bytes; rounding down to 6 avoids half a unit, and the zero unit
    // goes to bytes 6 and 7.
    if (format == 6)
        n -= n % 2;
    if (n < sms.text.size())
        LogLine("[VeltranaAT] message text of %zu bytes cut to %zu", sms.text.size(), n);
    std::memcpy(out, sms.text.data(), n);
    for (std::size_t i = n; i < std::min<std::size_t>(capacity, n + (format == 6 ? 2 : 1)); ++i)
        out[i] = '\0';
    outLength = static_cast<int>(n);
    return result;
}

bool CXmlParser::GetLongSms(const char* sender, std::string& text, int reference, int total,
                            int sequence) {
    return LongSmsStore().GetLongSms(sender ? sender : "", text, reference, total, sequence);
}

void CXmlParser::ClearLongSms(int reference) {
    LongSmsStore().ClearLongSms(reference);
}

}  // namespace vat
