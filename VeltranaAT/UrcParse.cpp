/*
 * Acts on one report from the card, already parsed into values. ReportProcThread runs Parse, which
 * offers the report to the handlers in turn until one claims it by type; true means claimed, even
 * when nothing was handed on. Handlers update the polling cache or call the callbacks registered
 * in CXmlParser. A new message comes either as an index into storage, which is read here, or with
 * its body in the report text.
 */
#include "VeltranaAT/UrcParse.h"

#include <boost/thread/locks.hpp>
#include <cstdio>
#include <cstring>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/InsideMethod.h"
#include "VeltranaAT/PollCache.h"
#include "VeltranaAT/XmlParser.h"

namespace vat {

CUrcParse::CUrcParse(CATInfoPtr variant, std::string text, CRetParsePtr values)
    : variant_(std::move(variant)), text_(std::move(text)), values_(std::move(values)) {}

bool CUrcParse::Parse() {
    return Urc_RecvMessage() || Urc_MessageReport() || Urc_ModeChange() || Urc_Hdrrssi() ||
           Urc_MediumFull();
}

bool CUrcParse::Urc_RecvMessage() {
    if (Type() != "MESSAGE")
        return false;
    _MSG msg{};
    msg.uiSize = DV_SIZE_MSG;
    msg.iStorage = DV_MEMORY_CARD;
    msg.iFormat = DV_FORMAT_OTHER;
    msg.iIndex = -1;
    const auto mem = values_->GetText("mem");
    if (mem && EqualsNoCase(*mem, "ME"))
        msg.iStorage = DV_MEMORY_DEVICE;
    msg.iStatus = 1;

    const int index = values_->GetParam("index", 0);
    // An absent index reads as -1, so 0 is a valid place and a report without an index goes on to
    // the body below.
    if (index >= 0) {
        bool incomplete = false;
        int r = 0;
        {
            // The selection and the read belong together: no other caller's selection between.
            boost::lock_guard<boost::recursive_mutex> g(CInsideMethod::StorageLock());
            // Called to select the storage the report names; the counts are not used.
            if (mem) {
                unsigned used = 0, total = 0;
                CInsideMethod::_DV_GetMemStatus(mem->c_str(), used, total);
            }
            r = CInsideMethod::_DV_ReadOnSms(static_cast<unsigned>(index), msg, &incomplete);
        }
        // A part of a long message is handed on only with its siblings, as one message.
        if (r != 0 || incomplete)
            return true;
        // Called after this scope's storage lock is released, so a slow callback does not hold up
        // other storage users.
        if (PFN_MsgNotify notify = CXmlParser::MsgNotify())
            notify(msg);
        return true;
    }

    const auto caller = values_->GetText("callerID").value_or("");
    CopyText(msg.szNumber, sizeof msg.szNumber, caller);
    std::snprintf(msg.szTime, sizeof msg.szTime, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                  values_->GetParam("year", 0), values_->GetParam("month", 0),
                  values_->GetParam("day", 0), values_->GetParam("hour", 0),
                  values_->GetParam("minute", 0), values_->GetParam("second", 0));
    const int stat = values_->GetParam("stat", 0);
    // A report without a status counts as 1, the same value the indexed form starts from.
    msg.iStatus = stat >= 0 ? stat : 1;
    const int format = values_->GetParam("format", 0);
    msg.iFormat = format == 1 || format == 6 ? format : DV_FORMAT_OTHER;
    int length = 0;
    const int r = CXmlParser::GetSmsData(
        text_.data(), static_cast<unsigned>(text_.size()), msg.szText, sizeof msg.szText,
        static_cast<unsigned>(msg.iFormat), length, variant_->Recv().hexBody, caller.c_str());
    if (r != 0)
        return true;
    if (PFN_MsgNotify notify = CXmlParser::MsgNotify())
        notify(msg);
    return true;
}

// Claims the report and does nothing else with it.
bool CUrcParse::Urc_MessageReport() {
    return EqualsNoCase(Type(), "MESSAGE_REPORT");
}

bool CUrcParse::Urc_ModeChange() {
    if (!EqualsNoCase(Type(), "MODE"))
        return false;
    const int mode = values_->GetParam("sys_mode", 0);
    // The cache takes the mode only when it is the one last set, but the callback below gets
    // whatever mode was reported.
    const int old = CPollCache::Instance().OnModeReport(mode);
    ConsoleLine("mode urc, old mode:%d, cur mode:%d", old, mode);
    if (PFN_ModeNotify notify = CXmlParser::ModeNotify())
        notify(mode);
    return true;
}

bool CUrcParse::Urc_Hdrrssi() {
    if (!EqualsNoCase(Type(), "HDRRSSI"))
        return false;
    const int value = values_->GetParam("hdr_rssi", 0);
    // Ignored, and not printed, while the last EV-DO poll's result is not 0.
    if (CPollCache::Instance().OnHdrReport(value))
        ConsoleLine("hdr urc value:%d", value);
    return true;
}

bool CUrcParse::Urc_MediumFull() {
    if (Type() != "MSGMEDIUM_FULL")
        return false;
    if (Name() != "SMMEMFULL")
        return true;
    const auto mem = values_->GetText("mem_type");
    // Only SM means the card; another name, or none, counts as the device.
    const _TYPE_MEMORY memory = mem && EqualsNoCase(*mem, "SM") ? DV_MEMORY_CARD : DV_MEMORY_DEVICE;
    if (PFN_MediumFullNotify notify = CXmlParser::MediumFullNotify())
        notify(memory);
    return true;
}

void ReportProcThread(const std::shared_ptr<CUrcParse>& report) {
    // A std::exception from a handler or callback is logged with the report's name instead of
    // leaving the thread function.
    try {
        report->Parse();
    } catch (const std::exception& e) {
        LogLine("[VeltranaAT] report %s not handled: %s", report->Name().c_str(), e.what());
    }
}

}  // namespace vat
