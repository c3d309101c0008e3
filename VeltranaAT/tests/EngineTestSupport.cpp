/*
 * Runs the engine in-process against a simulated card and records what it reports. The engine's
 * reports reach plain functions, which append to one shared record and then raise a counter on the
 * current Callbacks object, so a test waits on the counter and reads a copy of the record.
 * CardSession builds the card first, then restarts the engine on its port, and Exec turns lists of
 * sub-commands into one engine call. Engine, record and current object are shared by the whole
 * process, so tests must not overlap.
 */
#include "VeltranaAT/tests/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <fstream>

#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/CmdInfo.h"
#include "platform/core/AppPaths.h"
#include "platform/xml/SafeXml.h"

namespace engtest {
namespace {

std::mutex g_mutex;
Captured g_captured;
Callbacks* g_active = nullptr;

// The message is stored before the counter rises, so a test woken by waitFor(n) finds the nth
// message in Get(). The lock also keeps the Callbacks object from going away between the null
// check and the add.
void OnMessage(_MSG msg) {
    std::lock_guard g(g_mutex);
    g_captured.messages.push_back(msg);
    if (g_active)
        g_active->messages.add();
}
void OnMode(_SYSTEM_MODE mode) {
    std::lock_guard g(g_mutex);
    g_captured.modes.push_back(mode);
    if (g_active)
        g_active->modes.add();
}
void OnFull(_TYPE_MEMORY memory) {
    std::lock_guard g(g_mutex);
    g_captured.full.push_back(memory);
    if (g_active)
        g_active->full.add();
}

}  // namespace

// ASSERT_ macros cannot be used in a function that returns a value, so a failure here is recorded
// and the caller still gets the object.
vat::CATInfoPtr Variant(const std::string& xml, const char* name) {
    TiXmlDocument doc;
    std::string error;
    EXPECT_TRUE(lumora::parseXml(doc, xml, &error)) << error;
    auto info = std::make_shared<vat::CATInfo>();
    int type = 0;
    EXPECT_TRUE(info->ParseCommand(doc.RootElement(), name, type)) << info->Error();
    return info;
}

void ReleaseEngine() {
    if (auto* e = vat::CCmdExecutor::PeekInstance())
        e->Release();
    if (auto* x = vat::CXmlParser::PeekInstance())
        x->Release();
}

// ASSERT_TRUE leaves only this function; the calling test goes on after a failed load.
void LoadNodes(const std::string& nodes) {
    if (auto* x = vat::CXmlParser::PeekInstance())
        x->Release();
    std::string error;
    ASSERT_TRUE(vat::CXmlParser::GetInstance()->LoadText("<root>" + nodes + "</root>", &error))
        << error;
}

std::string DescriptionFile() {
    return lumora::resourcePath("VeltranaAT.xml");
}

Callbacks::Callbacks() {
    // Held through the whole set-up, so a report that comes in early waits until the old record is
    // cleared and the counters can be reached.
    std::lock_guard g(g_mutex);
    g_captured = {};
    g_active = this;
    vat::CXmlParser::SetMsgNotify(&OnMessage);
    vat::CXmlParser::SetModeNotify(&OnMode);
    vat::CXmlParser::SetMediumFullNotify(&OnFull);
}

Callbacks::~Callbacks() {
    vat::CXmlParser::SetMsgNotify(nullptr);
    vat::CXmlParser::SetModeNotify(nullptr);
    vat::CXmlParser::SetMediumFullNotify(nullptr);
    // Waits for a callback that is still recording; one that comes later finds null and leaves the
    // dying counters alone.
    std::lock_guard g(g_mutex);
    g_active = nullptr;
}

Captured Callbacks::Get() const {
    std::lock_guard g(g_mutex);
    return g_captured;
}

CardSession::CardSession(std::vector<lumora::sim::CommandRow> extraRows) {
    lumora::sim::CardOptions o;
    o.folder = dir_.path();
    o.rows = lumora::sim::fullDialect();
    card_ = std::make_unique<lumora::sim::SimCard>(o);
    if (!extraRows.empty())
        card_->addRows(std::move(extraRows));
    // Drops the engine state of an earlier test. The descriptions are loaded before the executor
    // starts, and if either step fails ok() stays false.
    ReleaseEngine();
    if (!vat::CXmlParser::GetInstance()->Init(DescriptionFile().c_str()))
        return;
    vat::CCmdExecutor* e = vat::CCmdExecutor::GetInstance();
    e->SetComPort(card_->atPort().c_str());
    ok_ = e->Init();
}

CardSession::~CardSession() {
    // The engine goes first, so its link is released while the card's terminal still exists. The
    // folder, declared before the card, outlives both.
    ReleaseEngine();
    card_.reset();
}

int Exec(const std::vector<Sub>& subs, vat::CRetParse& result, std::string* reply) {
    vat::CCmdInfo info;
    for (const Sub& s : subs) {
        // The form and parameters that follow carry no command name, so each Sub must be finished
        // before the next AddCmd. Sizes are passed along, so a value may hold control bytes such
        // as 1A.
        info.AddCmd(s.name.c_str());
        info.SetCmdAction(s.form);
        for (const auto& [k, v] : s.params) {
            if (s.body) {
                info.AddBody(k.c_str(), v.data(), static_cast<int>(v.size()));
            } else {
                info.AddParam(k.c_str(), v.data(), static_cast<int>(v.size()));
            }
        }
    }
    vat::CAtCmdDataPtr data;
    const int code = vat::CCmdExecutor::RunCommand(info, result, -1, 3, &data);
    if (reply) {
        int status = 0;
        data->GetReply(*reply, status);
    }
    return code;
}

int Exec(const Sub& sub, vat::CRetParse& result, std::string* reply) {
    return Exec(std::vector<Sub>{sub}, result, reply);
}

}  // namespace engtest
