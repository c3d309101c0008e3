// The AT engine's command builder over arbitrary parameter values: PINs, numbers, account
// names and message texts come from the user and from servers. The first byte picks a command
// variant of the client's description file (or of a few variants with patterns that take any
// value); the rest, cut at every 0xFF byte, are the values of its parameters in order. Whatever
// the values: no value holding ", CR, LF, Ctrl-Z or ESC reaches a command line, a built text
// fits its item, and only the text after a prompt carries bytes the caller gave unchecked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/XmlParser.h"

namespace {

// Patterns that let every value through to the format and the character check.
constexpr char kOpenVariants[] = R"xml(<ATCommands>
  <node name="FZS"><command type="SET">
    <sendformat end="\r" return="OK">AT+FZS=</sendformat>
    <sendparam><a dtype="string" fmt="&quot;%s&quot;" pattern="[\s\S]*"/>
      <b dtype="int" fmt="%05d" pattern="[\s\S]*"/><c pattern="[\s\S]*"/>
      <d dtype="int" fmt="%x" pattern="[\s\S]*"/></sendparam>
  </command></node>
  <node name="FZB"><command type="SET">
    <sendformat end="\r" return="&gt;">AT+FZB=</sendformat>
    <sendparam><da dtype="string" fmt="&quot;%s&quot;" pattern="[\s\S]*" required="true"/></sendparam>
  </command><command>
    <sendformat return="OK"></sendformat>
    <sendparam><text pattern="[\s\S]{1,262}" required="true"/></sendparam>
  </command></node>
</ATCommands>)xml";

bool HasLineBreaker(std::string_view text) {
    return text.find_first_of("\r\n\x1a\x1b") != std::string_view::npos;
}

const std::vector<vat::CATInfoPtr>& Variants() {
    static const auto variants = [] {
        vat::SetLineSinkForTests([](std::string_view) {});
        vat::CXmlParser* xml = vat::CXmlParser::GetInstance();
        if (!xml->Init(VELTRANA_AT_DESCRIPTION) || !xml->LoadText(kOpenVariants))
            std::abort();
        xml->StopReports();
        return xml->CommandVariants();
    }();
    return variants;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto& variants = Variants();
    const vat::CATInfo& variant = *variants[data[0] % variants.size()];
    const bool bodyItem = variant.send_GetPattern().empty();

    std::vector<std::string> values;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t start = 0; start <= rest.size() && values.size() < 8;) {
        auto end = rest.find('\xff', start);
        if (end == std::string_view::npos)
            end = rest.size();
        values.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }

    vat::CCmdInfo info;
    info.AddCmd(variant.Name().c_str());
    info.SetCmdAction(static_cast<unsigned>(variant.Type()));
    bool unchecked = false;  // a value went in as the text after a prompt
    std::size_t i = 0;
    for (const auto& p : variant.SendParams()) {
        if (i == values.size())
            break;
        const std::string& v = values[i++];
        if (bodyItem) {
            info.AddBody(p.name.c_str(), v.data(), static_cast<int>(v.size()));
            unchecked = true;
        } else {
            info.AddParam(p.name.c_str(), v.data(), static_cast<int>(v.size()));
        }
    }
    auto cmd = std::make_shared<vat::CAtCmdData>();
    const bool built = info.BuildCmd(cmd);
    const tagAT_CMD& record = info.GetCmd();
    if (record.uiCount > 1)
        std::abort();
    if (record.uiCount == 1) {
        const tagAT_CMD_ITEM& item = record.stItem[0];
        if (item.uiTextLen > sizeof item.szText)
            std::abort();
        const std::string_view text(item.szText, item.uiTextLen);
        if (!unchecked) {
            if (item.uiTextLen > vat::CCmdInfo::kMaxCommandText || HasLineBreaker(text))
                std::abort();
            // Quotes come from the formats only: a value never adds one.
            for (std::size_t k = 0; k < i; ++k) {
                if (values[k].find('"') != std::string::npos && built)
                    std::abort();
            }
        }
    }
    if (built != (record.uiCount == 1) && !info.QueueRefused())
        std::abort();
    return 0;
}
