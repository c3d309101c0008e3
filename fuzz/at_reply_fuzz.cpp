// The AT engine's reply parser over arbitrary replies. The first byte picks the link's status
// (its low two bits) and the variant; the rest is the reply. Whatever the bytes: the result is
// 0 or 4, a parsed reply has a success status, and every value fits its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/ReplyParser.h"
#include "platform/xml/SafeXml.h"

namespace {

// Parses replies against five small command descriptions, kept here as XML so that each brings its
// own reply pattern. Variants() turns them into CATInfo objects once, and every input then runs
// ParseRes on one of them and reads all its parameters back through GetParam. The last description
// is the hard one: a back-reference, and four parameters for three groups. The same reply bytes
// finally go to Split_string, whatever the parse gave.
const char* kVariants[] = {
    R"xml(<v><sendformat return="OK" failure="ERROR|CME-ERROR|CMS-ERROR">AT+CSQ</sendformat>
      <recvformat pattern="\+CSQ:\s*(\d+),\s*(\d+)"/><recvparam><rssi required="true"/><ber/></recvparam></v>)xml",
    R"xml(<v><sendformat return="OK">AT^HCMGL=</sendformat>
      <recvformat pattern="\^HCMGL:\s*(\d+),(\d+)" multiline="true" split="&#13;&#10;"/>
      <recvparam><index required="true"/><stat/></recvparam></v>)xml",
    R"xml(<v><sendformat return="OK" failure="ERROR|CME-ERROR">AT+CPIN</sendformat>
      <recvformat pattern="\+CPIN:\s*([A-Z][A-Z0-9 ]*?)\s*(?:,\s*(\d+)\s*,\s*(\d+))?"/>
      <recvparam><code required="true"/><pin_times/><puk_times/></recvparam></v>)xml",
    R"xml(<v><sendformat return="OK">AT+CGMI</sendformat>
      <recvformat pattern="([^+^\s][^\r\n]*)"/><recvparam><manufacturer/></recvparam></v>)xml",
    R"xml(<v><sendformat return="OK">AT+X</sendformat>
      <recvformat pattern="(.*)(.*)(.*)\1" multiline="true" split="+X:"/>
      <recvparam><a/><b/><c/><d required="true"/></recvparam></v>)xml",
};

const std::vector<std::shared_ptr<vat::CATInfo>>& Variants() {
    static const auto variants = [] {
        vat::SetLineSinkForTests([](std::string_view) {});
        std::vector<std::shared_ptr<vat::CATInfo>> out;
        for (const char* xml : kVariants) {
            TiXmlDocument doc;
            // A failure here or in ParseCommand means a broken description above, not a bad input,
            // so it aborts on the first run.
            if (!lumora::parseXml(doc, xml))
                std::abort();
            auto info = std::make_shared<vat::CATInfo>();
            int type = 0;
            if (!info->ParseCommand(doc.RootElement(), "X", type))
                std::abort();
            // doc goes away at the end of each turn while info lives on, so info must not point
            // into it.
            out.push_back(info);
        }
        return out;
    }();
    return variants;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto& variants = Variants();
    const int status = data[0] & 3;
    // The upper six bits choose the variant: 0x0D gives status 1 and 13 >> 2 = 3, the AT+CGMI one.
    const auto& variant = *variants[(data[0] >> 2) % variants.size()];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    vat::CRetParse result;
    const bool parsed = vat::ParseRes(variant, reply, status, result);
    if (result.GetResult() != 0 && result.GetResult() != 4)
        std::abort();
    if (parsed && (status != 0 || result.GetResult() != 0 || result.GetResLines() == 0) &&
        !variant.Recv().params.empty()) {
        std::abort();
    }
    char out[700];
    for (int line = 0; line < result.GetResLines(); ++line) {
        for (const auto& p : variant.Recv().params) {
            // The limit is 672, not the buffer's 700, so a longer value aborts even where it would
            // still fit.
            if (result.GetParam(p.name.c_str(), out, line, sizeof out) > 672)
                std::abort();
        }
        // No variant declares a parameter called "error", so this asks for a name outside the
        // list.
        if (result.GetParam("error", out, line, sizeof out) > 672)
            std::abort();
    }
    std::vector<std::string_view> lines;
    vat::Split_string(reply, "\r\n", lines);
    for (const auto l : lines) {
        // Pieces are views, so each must lie inside the reply's own bytes and hold at least one.
        if (l.empty() || l.data() < reply.data() ||
            l.data() + l.size() > reply.data() + reply.size())
            std::abort();
    }
    return 0;
}
