// The AT command engine: one command call (build, hand over, wait, parse) through the real
// serial link (VeltranaSerial.so) against the simulated card in instant mode, next to the parts
// it is made of: building a command, parsing its reply, and the report matcher's cost for a
// line that is no report (paid for every line the card sends outside a reply).
//
// The link and the engine print a line per command; standard output goes to /dev/null while
// the benchmarks run, and the figures are printed on standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdExecutor.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/ReplyParser.h"
#include "VeltranaAT/XmlParser.h"
#include "platform/core/AppPaths.h"
#include "platform/testing/TempDir.h"
#include "sim/card/SimCard.h"

namespace {

// A private folder for the run, removed with what is in it.
using Folder = lumora::test::TempDir;

bool LoadDescription() {
    if (vat::CXmlParser::PeekInstance())
        return true;
    return vat::CXmlParser::GetInstance()->Init(lumora::resourcePath("VeltranaAT.xml").c_str());
}

void BM_CommandCallAgainstTheCard(benchmark::State& state) {
    Folder folder;
    lumora::sim::CardOptions o;
    o.folder = folder.path();
    o.rows = lumora::sim::fullDialect();
    o.state.echo = false;
    lumora::sim::SimCard card(o);
    if (!LoadDescription()) {
        state.SkipWithError("description file not found");
        return;
    }
    vat::CCmdExecutor* e = vat::CCmdExecutor::GetInstance();
    e->SetComPort(card.atPort().c_str());
    if (!e->Init()) {
        state.SkipWithError("link not loaded");
        return;
    }
    for (auto _ : state) {
        vat::CCmdInfo info;
        info.AddCmd("CSQ");
        vat::CRetParse result;
        if (vat::CCmdExecutor::RunCommand(info, result, -1, 3) != 0) {
            state.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(result.GetParam("rssi", 0));
    }
    vat::CCmdExecutor::GetInstance()->Release();
}
BENCHMARK(BM_CommandCallAgainstTheCard)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BuildCommand(benchmark::State& state) {
    LoadDescription();
    for (auto _ : state) {
        vat::CCmdInfo info;
        info.AddCmd("CNMI");
        info.SetCmdAction(1);
        info.AddParam("mode", 1u);
        info.AddParam("mt", 1u);
        info.AddParam("bm", 0u);
        info.AddParam("ds", 0u);
        auto data = std::make_shared<vat::CAtCmdData>();
        benchmark::DoNotOptimize(info.BuildCmd(data));
    }
}
BENCHMARK(BM_BuildCommand)->Unit(benchmark::kMicrosecond);

void BM_ParseReply(benchmark::State& state) {
    LoadDescription();
    const auto variant = vat::CXmlParser::GetInstance()->GetAtInfo("SYSINFO", 0);
    const std::string reply = "\r\n^SYSINFO:2,3,0,8,1\r\n\r\nOK";
    for (auto _ : state) {
        vat::CRetParse result;
        benchmark::DoNotOptimize(vat::ParseRes(*variant, reply, 0, result));
    }
}
BENCHMARK(BM_ParseReply)->Unit(benchmark::kMicrosecond);

void BM_ReportMatcherOnANoiseLine(benchmark::State& state) {
    LoadDescription();
    vat::CXmlParser* xml = vat::CXmlParser::GetInstance();
    const std::string line = "\r\n^RSSILVL:3";
    for (auto _ : state)
        benchmark::DoNotOptimize(xml->IsURC(line.c_str(), static_cast<unsigned>(line.size())));
}
BENCHMARK(BM_ReportMatcherOnANoiseLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    vat::SetLineSinkForTests([](std::string_view) {});
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        ::dup2(devnull, STDOUT_FILENO);
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
