/*
 * Loads the serial link library, passes built commands to it and turns its completions into
 * results for the waiting callers. CATCommHelper owns the library handle and the link object;
 * CCmdExecutor keeps linkMutex_ across a hand-over, so the link cannot be closed under one. A
 * command goes out through Execute and comes back through UniqueFunction, which fills the queued
 * entry and wakes the caller waiting in RunCommand or the three-argument Execute. Until Init has
 * loaded the link, commands are refused.
 */
#include "VeltranaAT/CmdExecutor.h"

#include <dlfcn.h>

#include <atomic>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <cstring>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/XmlParser.h"
#include "platform/core/AppPaths.h"

namespace vat {
namespace {

boost::mutex g_instanceMutex;
std::atomic<CCmdExecutor*> g_instance{nullptr};

}  // namespace

bool CATCommHelper::Create(IXmlInterface* xml, IATReply* reply, const char* directory) {
    Close();
    const std::string path = std::string(directory ? directory : "") + "/" VELTRANA_SERIAL_LIBRARY;
    try {
        m_hLibrary = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (m_hLibrary == nullptr) {
            ConsoleLine("Can not load Analyze.dll, DLL:%s", path.c_str());
            return false;
        }
        auto create = reinterpret_cast<PFN_CreateATComm>(::dlsym(m_hLibrary, "CreateATComm"));
        if (create == nullptr) {
            ConsoleLine("CreateATComm() Can not GetProcAddress('CreateATComm')!, DLL:%s",
                        path.c_str());
            Close();
            return false;
        }
        // A pointer left by a failed call is cleared first, because Close would otherwise call
        // Release on it.
        if (!create(kATCommVersion, xml, reply, &m_pInitiative) || m_pInitiative == nullptr) {
            m_pInitiative = nullptr;
            ConsoleLine("CreateATComm() catch error!, DLL:%s", path.c_str());
            Close();
            return false;
        }
        return true;
    } catch (...) {
        ConsoleLine("CATCommHelper::Create() : catch error!, DLL:%s", path.c_str());
        Close();
        return false;
    }
}

void CATCommHelper::Close() {
    // The link object's code lives in the library, so the object has to be released before dlclose
    // can unmap that code. Both members are nulled, which makes a second Close, such as the
    // destructor's, do nothing.
    if (m_pInitiative != nullptr) {
        m_pInitiative->Release();
        m_pInitiative = nullptr;
    }
    if (m_hLibrary != nullptr) {
        ::dlclose(m_hLibrary);
        m_hLibrary = nullptr;
    }
}

CCmdExecutor* CCmdExecutor::GetInstance() {
    if (CCmdExecutor* p = g_instance.load())
        return p;
    boost::lock_guard<boost::mutex> g(g_instanceMutex);
    // Tested again under the mutex: two threads may both have seen null above, and only the first
    // may create.
    if (g_instance.load() == nullptr)
        g_instance.store(new CCmdExecutor());
    return g_instance.load();
}

CCmdExecutor* CCmdExecutor::PeekInstance() {
    return g_instance.load();
}

CCmdExecutor::~CCmdExecutor() = default;

void CCmdExecutor::SetComPort(const char* path) {
    if (path == nullptr || std::strlen(path) >= sizeof comPort_)
        return;
    boost::unique_lock<boost::shared_mutex> g(linkMutex_);
    CopyText(comPort_, sizeof comPort_, path);
}

void CCmdExecutor::SetPluginDir(const char* directory) {
    if (directory == nullptr || std::strlen(directory) >= 272)
        return;
    boost::unique_lock<boost::shared_mutex> g(linkMutex_);
    pluginDir_ = directory;
}

bool CCmdExecutor::Init() {
    CCmdQueue::GetInstance()->SetAccepting(true);
    CXmlParser::GetInstance()->ResumeReports();
    boost::unique_lock<boost::shared_mutex> g(linkMutex_);
    const std::string dir = pluginDir_.empty() ? lumora::frameworksDir() : pluginDir_;
    if (!helper_.Create(CXmlParser::GetInstance(), this, dir.c_str()))
        return false;
    return helper_.Link()->Init(comPort_);
}

bool CCmdExecutor::Execute(CCmdInfo& info) {
    const tagAT_CMD& cmd = info.GetCmd();
    if (info.GetGuid()[0] == '\0' || cmd.uiCount == 0)
        return false;
    LogLine("[VeltranaAT] execute cmd:%s, length:%u,guid:%s", cmd.stItem[0].szName,
            cmd.stItem[0].uiTextLen, info.GetGuid());
    const CAtCmdDataPtr data = CCmdQueue::GetInstance()->GetCmdData(info.GetGuid());
    // Held until the link returns, so Release or Init cannot close the link in the middle of a
    // hand-over. Other hand-overs may run at the same time.
    boost::shared_lock<boost::shared_mutex> g(linkMutex_);
    IATInitiative* link = helper_.Link();
    if (link == nullptr)
        return false;
    // Stamped before the call, so time spent inside the link's UniqueFunction already counts
    // towards the time-out.
    if (data)
        data->MarkHandedOver();
    int code = 0;
    char message[1024] = {};
    return link->UniqueFunction(cmd, code, message);
}

bool CCmdExecutor::Execute(CCmdInfo& info, const CAtCmdDataPtr& data, CRetParse& result) {
    if (!data || !Execute(info)) {
        result.SetResult(3);
        return false;
    }
    if (data->WaitEvent() == CAtCmdData::kWaitTimeout) {
        // Still true: the return value tells only whether the link took the command, and the
        // outcome is in result.
        result.SetResult(4);
        return true;
    }
    if (!CXmlParser::GetInstance()->ConvertResponse(info.GetGuid(), result))
        result.SetResult(1);
    return true;
}

int CCmdExecutor::RunCommand(CCmdInfo& info, CRetParse& result, int notBuilt, int notHandedOver,
                             CAtCmdDataPtr* keep) {
    auto data = std::make_shared<CAtCmdData>();
    // Set before the build, so the caller holds the entry on every return path, even when nothing
    // was queued.
    if (keep)
        *keep = data;
    const bool built = info.BuildCmd(data);
    if (!built && !info.QueueRefused())
        return notBuilt;
    if (!built || !GetInstance()->Execute(info)) {
        if (notHandedOver == 3)
            ConsoleLine("\r\nerror execute\r\n");
        return notHandedOver;
    }
    if (data->WaitEvent() == CAtCmdData::kWaitTimeout)
        return 4;
    if (!CXmlParser::GetInstance()->ConvertResponse(info.GetGuid(), result))
        return 1;
    return result.GetResult();
}

int CCmdExecutor::UniqueFunction(const char* guid, const char* data, int length, int status,
                                 const char* message) {
    const CAtCmdDataPtr entry = CCmdQueue::GetInstance()->GetCmdData(guid);
    // A negative length or null data counts as an empty reply. The command is still completed
    // below, so its caller does not have to sit out the time-out.
    const unsigned n = length > 0 && data != nullptr ? static_cast<unsigned>(length) : 0;
    if (data != nullptr) {
        // Reply text only for commands that carry no secret and no message text.
        if (entry && !IsQuietCommand(entry->Item().szName, entry->Item().iAction)) {
            LogLine("[VeltranaAT] guid:%s, len:%d, recv:%s", guid ? guid : "", length,
                    Printable(std::string_view(data, n)).c_str());
        } else {
            LogLine("[VeltranaAT] guid:%s, len:%d", guid ? guid : "", length);
        }
    }
    if (entry) {
        // The reply goes in first: SetResData ignores an entry that already has a completion, so
        // the opposite order would lose it.
        entry->SetResData(data, n, status);
        entry->SetWaitEvent();
    }
    return 0;
}

void CCmdExecutor::UndefinedResponseOrURC(const char* data, int length) {
    if (length <= 0 || data == nullptr)
        return;
    // Reports may carry message text: a report's header line is named, a body line never.
    const std::string_view line =
        SkipLineEnds(std::string_view(data, static_cast<std::size_t>(length)));
    const bool header = !line.empty() && (line[0] == '+' || line[0] == '^' || line[0] == '$');
    LogLine("[VeltranaAT] Undefine urc:%s, len:%d",
            header ? Printable(TokenName(line), 32).c_str() : "[text]", length);
}

void CCmdExecutor::Release() {
    CCmdQueue* queue = CCmdQueue::GetInstance();
    // The order matters. First nothing new can be queued; then the exclusive lock waits for
    // hand-overs in progress before the link goes; only then are the waiting callers cancelled. A
    // command that was queued but not yet handed over finds no link and fails.
    queue->SetAccepting(false);
    {
        boost::unique_lock<boost::shared_mutex> g(linkMutex_);
        helper_.Close();
    }
    queue->Clear();
    if (CXmlParser* xml = CXmlParser::PeekInstance()) {
        xml->StopReports();
        xml->WaitForReports();
    }
    // This mutex is global, so the guard can still unlock it after the executor is deleted; no
    // member may be touched past that point.
    boost::lock_guard<boost::mutex> g(g_instanceMutex);
    if (g_instance.load() == this)
        g_instance.store(nullptr);
    delete this;
}

}  // namespace vat
