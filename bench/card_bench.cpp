// The AT command engine's card interface as the device manager calls it: the staged
// VeltranaAT.so loaded with dlopen, initialised over the staged serial link against the
// simulated card in instant mode, and one single-command DV_ call timed from call to return
// (DV_GetSupportMode: AT^PREFMODE=? and its one-line answer; no cache in front of it). The
// engine's log goes to a file, as in the client; the link's console lines go to /dev/null.
//
// A cached getter (DV_GetNetworkSignal within its 13 s) is timed next to it for scale.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "include/VeltranaAT.h"
#include "platform/core/AppPaths.h"
#include "sim/card/SimCard.h"

namespace {

class Folder {
  public:
    Folder() {
        char tmpl[] = "/tmp/card-bench-XXXXXX";
        path_ = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The engine open on a simulated card; closed and unloaded at the end.
class OpenEngine {
  public:
    OpenEngine() {
        lumora::sim::CardOptions o;
        o.folder = folder_.path();
        o.rows = lumora::sim::fullDialect();
        card_ = std::make_unique<lumora::sim::SimCard>(o);
        const std::string lib = lumora::frameworksDir() + "/" VELTRANA_AT_LIBRARY;
        handle_ = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = ::dlerror();
            return;
        }
        const auto path = sym<PFN_DV_SetPathAndXmlFile>("DV_SetPathAndXmlFile");
        const auto log = sym<PFN_DV_SetLogDataPath>("DV_SetLogDataPath");
        const auto port = sym<PFN_DV_SetDevicePort>("DV_SetDevicePort");
        const auto init = sym<PFN_DV_Init>("DV_Init");
        getSupportMode = sym<PFN_DV_GetSupportMode>("DV_GetSupportMode");
        getNetworkSignal = sym<PFN_DV_GetNetworkSignal>("DV_GetNetworkSignal");
        close_ = sym<PFN_DV_Close>("DV_Close");
        if (!path || !log || !port || !init || !getSupportMode || !getNetworkSignal || !close_) {
            error_ = "the staged engine lacks its card interface";
            return;
        }
        path(lumora::frameworksDir().c_str(), lumora::resourcePath("VeltranaAT.xml").c_str());
        log(folder_.path().c_str());
        port(card_->atPort().c_str());
        if (const int r = init(0); r != 0)
            error_ = "DV_Init gave " + std::to_string(r);
    }
    ~OpenEngine() {
        if (close_)
            close_();
        if (handle_)
            ::dlclose(handle_);
    }
    const std::string& error() const { return error_; }

    PFN_DV_GetSupportMode getSupportMode = nullptr;
    PFN_DV_GetNetworkSignal getNetworkSignal = nullptr;

  private:
    template <class Fn>
    Fn sym(const char* name) {
        return reinterpret_cast<Fn>(::dlsym(handle_, name));
    }

    Folder folder_;
    std::unique_ptr<lumora::sim::SimCard> card_;
    void* handle_ = nullptr;
    PFN_DV_Close close_ = nullptr;
    std::string error_;
};

void BM_SingleCommandCardCall(benchmark::State& state) {
    OpenEngine engine;
    if (!engine.error().empty()) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    for (auto _ : state) {
        int modes = 0;
        if (engine.getSupportMode(&modes) != 0) {
            state.SkipWithError("DV_GetSupportMode failed");
            break;
        }
        benchmark::DoNotOptimize(modes);
    }
}
BENCHMARK(BM_SingleCommandCardCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CachedSignalCardCall(benchmark::State& state) {
    OpenEngine engine;
    if (!engine.error().empty()) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    unsigned value = 0;
    engine.getNetworkSignal(&value);  // the poll; the loop reads the cache
    for (auto _ : state) {
        engine.getNetworkSignal(&value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CachedSignalCardCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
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
