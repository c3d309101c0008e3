/*
 * Loads the real library at run time, connects it to a simulated card and gathers what it reports,
 * so that tests can compare results with the commands the card received. Library fills its
 * function pointers from the exports, and CardTest uses them to pass in the paths and the card's
 * port, start the library and close it. The library's callbacks are plain functions without a
 * context, so they find the current Reports object through one global pointer. MakeCard has to
 * come before DV_Init, and the callbacks and the mark are set after it.
 */
#include "VeltranaAT/tests/CardTestSupport.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/core/AppPaths.h"

namespace cardtest {
namespace {

// Guards g_reports and is held for a whole callback, so a Reports object cannot finish its
// destructor while a callback uses it. Callbacks take this lock first and m_ second; keep that
// order.
std::mutex g_reportsMutex;
Reports* g_reports = nullptr;

}  // namespace

std::string FrameworksDir() {
    return lumora::frameworksDir();
}

std::string DescriptionFile() {
    return lumora::resourcePath("VeltranaAT.xml");
}

bool KeepLibraryResident() {
    const std::string path = FrameworksDir() + "/" VELTRANA_AT_LIBRARY;
    // The handle is not kept, so this reference is never given back and a later dlclose in
    // Library::unload leaves the library loaded.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
}

Library::Library() {
    const std::string path = FrameworksDir() + "/" VELTRANA_AT_LIBRARY;
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = ::dlerror();
        return;
    }
// A missing export is noted and the lookup goes on, so missing_ ends up naming them all; SetUp
// then refuses to run the test.
#define CARDTEST_LOOKUP(name)                                     \
    name = reinterpret_cast<PFN_##name>(::dlsym(handle_, #name)); \
    if (name == nullptr)                                          \
        missing_.push_back(#name);
    CARDTEST_EXPORTS(CARDTEST_LOOKUP)
#undef CARDTEST_LOOKUP
}

Library::~Library() {
    unload();
}

// May be called before the destructor, which then finds a null handle and does nothing.
void Library::unload() {
    if (handle_ == nullptr)
        return;
// The pointers are cleared before dlclose, as they would otherwise point into code that may be
// unmapped.
#define CARDTEST_CLEAR(name) name = nullptr;
    CARDTEST_EXPORTS(CARDTEST_CLEAR)
#undef CARDTEST_CLEAR
    ::dlclose(handle_);
    handle_ = nullptr;
}

Reports::Reports() {
    std::lock_guard g(g_reportsMutex);
    g_reports = this;
}

Reports::~Reports() {
    std::lock_guard g(g_reportsMutex);
    // A newer Reports object may have taken the place, and its registration must survive the end
    // of this one.
    if (g_reports == this)
        g_reports = nullptr;
}

void Reports::install(Library& lib) {
    lib.SetCallbackForIncommingMsg(&OnMessage);
    lib.SetCallbackForChangeMode(&OnMode);
    lib.SetCallbackForMsgMediumFull(&OnFull);
}

void Reports::OnMessage(_MSG msg) {
    std::lock_guard g(g_reportsMutex);
    if (g_reports == nullptr)
        return;
    {
        std::lock_guard m(g_reports->m_);
        g_reports->messages_.push_back(msg);
    }
    // Counted only after the message is stored, so a test woken by messageCount.waitFor(1) finds
    // it in messages(). The other two callbacks keep the same order.
    g_reports->messageCount.add();
}

void Reports::OnMode(_SYSTEM_MODE mode) {
    std::lock_guard g(g_reportsMutex);
    if (g_reports == nullptr)
        return;
    {
        std::lock_guard m(g_reports->m_);
        g_reports->modes_.push_back(mode);
    }
    g_reports->modeCount.add();
}

void Reports::OnFull(_TYPE_MEMORY memory) {
    std::lock_guard g(g_reportsMutex);
    if (g_reports == nullptr)
        return;
    {
        std::lock_guard m(g_reports->m_);
        g_reports->full_.push_back(memory);
    }
    g_reports->fullCount.add();
}

// Returns a copy made under the lock, so a test can examine it while further reports arrive.
std::vector<_MSG> Reports::messages() const {
    std::lock_guard g(m_);
    return messages_;
}

std::vector<int> Reports::modes() const {
    std::lock_guard g(m_);
    return modes_;
}

std::vector<int> Reports::full() const {
    std::lock_guard g(m_);
    return full_;
}

void CardTest::SetUp() {
    ASSERT_TRUE(lib.loaded()) << lib.error();
    ASSERT_TRUE(lib.missing().empty());
}

// Runs even when SetUp failed, when the function pointers may be null, hence the check. The card
// goes last, because the library uses its port until closed.
void CardTest::TearDown() {
    if (lib.loaded()) {
        lib.DV_PreClose();
        lib.SetCallbackForIncommingMsg(nullptr);
        lib.SetCallbackForChangeMode(nullptr);
        lib.SetCallbackForMsgMediumFull(nullptr);
        lib.DV_Close();
    }
    card.reset();
}

void CardTest::MakeCard(const std::function<void(lumora::sim::CardOptions&)>& adjust) {
    lumora::sim::CardOptions o;
    o.folder = dir.path();
    o.rows = lumora::sim::fullDialect();
    // Applied after the defaults, so a test can override any of them, including the folder and the
    // rows.
    if (adjust)
        adjust(o);
    card = std::make_unique<lumora::sim::SimCard>(o);
    ASSERT_EQ(lib.DV_SetPathAndXmlFile(FrameworksDir().c_str(), DescriptionFile().c_str()), 0);
    ASSERT_EQ(lib.DV_SetLogDataPath(dir.path().c_str()), 0);
    ASSERT_EQ(lib.DV_SetDevicePort(card->atPort().c_str()), 0);
}

void CardTest::Initialise() {
    // A test that needs a special card calls MakeCard first; otherwise a default one is made here.
    if (!card)
        MakeCard();
    ASSERT_EQ(lib.DV_Init(0), 0) << card->transcriptText();
    reports.install(lib);
    Mark();
}

// Runs a call that waits on the fake clock in its own thread, and moves the clock only once the
// card has received the command. Advancing earlier could pass before the wait had begun.
int CardTest::WhileAdvancing(const std::function<int()>& call, const std::string& command,
                             lumora::Clock::Duration by) {
    // Read before the thread starts, so that even a very quick send raises the count above it.
    const int before = card->count(command);
    int code = 0;
    lumora::test::Signal done;
    std::thread t([&] {
        code = call();
        done.set();
    });
    const bool sent = lumora::test::eventually([&] { return card->count(command) > before; });
    EXPECT_TRUE(sent) << command << " never sent";
    clock.advance(by);
    EXPECT_TRUE(done.wait());
    t.join();
    return code;
}

// Remembers a position in the card's command list: with 12 commands at the mark and 15 now,
// CommandsSinceMark gives the last three.
void CardTest::Mark() {
    mark_ = card->commands().size();
    markCounts_.clear();
}

std::vector<std::string> CardTest::CommandsSinceMark() const {
    const auto all = card->commands();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end());
}

int CardTest::CountSinceMark(const std::string& prefix) const {
    int n = 0;
    // rfind from position 0 matches only at the start, so a prefix also counts longer commands
    // that begin with it.
    for (const auto& c : CommandsSinceMark())
        n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

std::string CardTest::LogText() const {
    return lumora::test::TempDir::read(dir.file("ATCommand.log"));
}

_MSG Record(const std::string& number, const std::string& text) {
    _MSG m{};
    m.uiSize = DV_SIZE_MSG;
    // The record starts zeroed and the last byte is left alone, so a number that is too long is
    // cut but still ends in NUL.
    std::strncpy(m.szNumber, number.c_str(), sizeof m.szNumber - 1);
    // Copies by length, so NUL bytes inside the text are kept; a text that fills the field has no
    // NUL after it.
    std::memcpy(m.szText, text.data(), std::min(text.size(), sizeof m.szText));
    return m;
}

lumora::sim::StoredSms Stored(const std::string& sender, const std::string& body, int stat) {
    lumora::sim::StoredSms m;
    m.sender = sender;
    m.body = body;
    m.stat = stat;
    return m;
}

}  // namespace cardtest
