// The AT engine's description file loader over arbitrary XML. Whatever the bytes: no crash,
// every loaded variant's texts fit the fields of the command record, and building a command
// from any of them never writes past the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/XmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        vat::SetLineSinkForTests([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    vat::CXmlParser* xml = vat::CXmlParser::GetInstance();
    xml->LoadText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& v : xml->CommandVariants()) {
        tagAT_CMD_ITEM item{};
        v->GetATInfo(&item);
        if (strnlen(item.szName, sizeof item.szName) >= sizeof item.szName ||
            item.uiTextLen >= sizeof item.szText) {
            std::abort();
        }
        vat::CCmdInfo info;
        info.AddCmd(v->Name().c_str());
        info.SetCmdAction(static_cast<unsigned>(v->Type()));
        for (const auto& p : v->SendParams())
            info.AddParam(p.name.c_str(), "1", 1);
        auto cmd = std::make_shared<vat::CAtCmdData>();
        if (info.BuildCmd(cmd) && info.GetCmd().stItem[0].uiTextLen > sizeof item.szText)
            std::abort();
    }
    for (const auto& v : xml->ReportVariants()) {
        const std::string line = "\r\n" + v->Name() + ":1";
        xml->StopReports();
        xml->IsURC(line.c_str(), static_cast<unsigned>(line.size()));
    }
    xml->Release();
    return 0;
}
