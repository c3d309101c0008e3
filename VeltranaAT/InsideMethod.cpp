#include "VeltranaAT/InsideMethod.h"

#include <cstdio>
#include <string>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/ATText.h"
#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/XmlParser.h"

namespace vat {

boost::recursive_mutex& CInsideMethod::StorageLock() {
    static boost::recursive_mutex lock;
    return lock;
}

int CInsideMethod::_DV_GetMemStatus(const char* storage, unsigned& used, unsigned& total) {
    used = 0;
    total = 0;
    if (storage == nullptr)
        return -1;
    CCmdInfo info;
    info.AddCmd("CPMS");
    info.SetCmdAction(AT_ACTION_SET);
    const int n = static_cast<int>(std::char_traits<char>::length(storage));
    info.AddParam("mem1", storage, n);
    info.AddParam("mem2", storage, n);
    info.AddParam("mem3", storage, n);
    CRetParse result;
    const int r = CCmdExecutor::RunCommand(info, result, -1, 3);
    if (r != 0)
        return r;
    result.GetParam("used1", used, 0);
    result.GetParam("total1", total, 0);
    return result.GetResult();
}

int CInsideMethod::_DV_ReadOnSms(unsigned index, _MSG& msg, bool* incomplete) {
    if (incomplete)
        *incomplete = false;
    CCmdInfo info;
    info.AddCmd("HCMGR");
    info.SetCmdAction(AT_ACTION_PLAIN);
    info.AddParam("index", index);
    info.AddParam("mode", 0u);
    CRetParse result;
    CAtCmdDataPtr data;
    const int r = CCmdExecutor::RunCommand(info, result, -1, -1, &data);
    if (r != 0)
        return r;

    msg.uiSize = DV_SIZE_MSG;
    msg.iIndex = static_cast<int32_t>(index);
    const std::string caller = result.GetText("callerID").value_or("");
    CopyText(msg.szNumber, sizeof msg.szNumber, caller);
    std::snprintf(msg.szTime, sizeof msg.szTime, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                  result.GetParam("year", 0), result.GetParam("month", 0),
                  result.GetParam("day", 0), result.GetParam("hour", 0),
                  result.GetParam("minute", 0), result.GetParam("second", 0));
    msg.iStatus = result.GetParam("stat", 0);
    const int format = result.GetParam("format", 0);
    msg.iFormat = format == 1 || format == 6 ? format : DV_FORMAT_OTHER;

    std::string reply;
    int status = 0;
    data->GetReply(reply, status);
    const auto at = MemorySearch(reply, "HCMGR:");
    if (at == std::string::npos)
        return 1;
    const std::string_view after = std::string_view(reply).substr(at + 6);
    if (!after.empty()) {
        int length = 0;
        const int got = CXmlParser::GetSmsData(
            after.data(), static_cast<unsigned>(after.size()), msg.szText, sizeof msg.szText,
            static_cast<unsigned>(msg.iFormat), length, false, caller.c_str());
        if (got == 14) {
            if (incomplete)
                *incomplete = true;
        } else if (got != 0) {
            return got;
        }
        ConsoleLine("msgdata: [%d bytes]", length);
    }
    return result.GetResult();
}

}  // namespace vat
