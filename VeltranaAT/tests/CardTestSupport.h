#pragma once
// The card interface as its callers see it: the staged VeltranaAT.so loaded with dlopen, its
// exports looked up by name, and a session of the engine over the real serial link against
// the simulated card (full dialect) under a fake clock.
//
// The tests link no engine code of their own: everything they exercise is the library's.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeltranaAT/tests/MessageText.h"
#include "include/VeltranaAT.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TempDir.h"
#include "sim/card/CardSms.h"
#include "sim/card/SimCard.h"

#define CARDTEST_EXPORTS(X)                                                                        \
    X(SetCallbackForIncommingMsg)                                                                  \
    X(SetCallbackForChangeMode)                                                                    \
    X(SetCallbackForMsgMediumFull)                                                                 \
    X(SetCallbackForIncommingCall)                                                                 \
    X(SetCallbackForRunningInfo) X(DV_SetPathAndXmlFile) X(DV_SetLogDataPath) X(DV_SetDevicePort)  \
        X(DV_Init) X(DV_PreClose) X(DV_Close) X(DV_GetDeviceInfo) X(DV_GetSystemInfo) X(           \
            DV_GetNetworkSignal) X(DV_GetEVDONetworkSignal) X(DV_SetCmdDelayTime) X(DV_GetPinInfo) \
            X(DV_VerifyPIN) X(DV_OpenRLock) X(DV_ModifyPIN) X(DV_UnlockPIN) X(DV_GetSupportMode)   \
                X(DV_SetPreMode) X(DV_IsSupportVeltranaAT) X(DV_DialUsernameAndPassword)           \
                    X(DV_GetUimid) X(DV_GetRunCaveAuthr) X(DV_SSDUpdate) X(DV_SSDConfirm) X(       \
                        DV_GetGeneratekey) X(DV_GetMd5Value) X(DV_EnumAuthAlgs) X(DV_CallOut)      \
                        X(DV_CallDtmf) X(DV_CallOff) X(DV_CallIn) X(DV_SetVolome) X(DV_SetMicMute) \
                            X(DV_GetMessageSpaceStatus) X(DV_GetMessageCount) X(DV_GetMessage)     \
                                X(DV_GetMessageByMsgID) X(DV_GetSubTypeMessage) X(DV_SendMessage)  \
                                    X(DV_SendLongMessage) X(DV_SetMessage) X(DV_SetMessageParam)   \
                                        X(DV_SetMessageReport) X(DV_SetMessageRead)                \
                                            X(DV_GetDeviceNetState) X(DV_GetDeviceCallState)       \
                                                X(DV_GetCallMode) X(DV_GetPhoneBookSpaceStatus)    \
                                                    X(DV_GetPhoneBook) X(DV_SetPhoneBook)

namespace cardtest {

// The staged library, loaded with dlopen and closed with dlclose.
class Library {
  public:
#define CARDTEST_FIELD(name) PFN_##name name = nullptr;
    CARDTEST_EXPORTS(CARDTEST_FIELD)
#undef CARDTEST_FIELD

    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const {
        return handle_ != nullptr;
    }
    const std::string& error() const {
        return error_;
    }
    // The exports the library lacks.
    std::vector<std::string> missing() const {
        return missing_;
    }
    // dlclose now (the fields become null).
    void unload();

  private:
    void* handle_ = nullptr;
    std::string error_;
    std::vector<std::string> missing_;
};

// Opens the library once more and never closes it, so the tests' dlclose calls only drop a
// reference and the library keeps one mapping for the whole run (ThreadSanitizer names the
// frames of the mapping it saw first only). Returns whether it loaded.
bool KeepLibraryResident();

// What the three callbacks received. One set of callbacks per process: install() makes them
// count into this object.
class Reports {
  public:
    Reports();
    ~Reports();
    // Hands the three callbacks to the library.
    void install(Library& lib);
    std::vector<_MSG> messages() const;
    std::vector<int> modes() const;
    std::vector<int> full() const;
    lumora::test::Counter messageCount, modeCount, fullCount;

    static void OnMessage(_MSG msg);
    static void OnMode(_SYSTEM_MODE mode);
    static void OnFull(_TYPE_MEMORY memory);

  private:
    mutable std::mutex m_;
    std::vector<_MSG> messages_;
    std::vector<int> modes_;
    std::vector<int> full_;
};

// The staged description file and frameworks folder.
std::string DescriptionFile();
std::string FrameworksDir();

// A session: fake clock, simulated card, the library with its paths set. Initialise() runs
// DV_Init(0); TearDown closes the engine as the device manager does (DV_PreClose, the setters
// with no callback, DV_Close).
class CardTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Makes the card (options may be changed first in `adjust`), sets the paths.
    void MakeCard(const std::function<void(lumora::sim::CardOptions&)>& adjust = nullptr);
    // DV_Init(0) expecting 0, with the callbacks installed.
    void Initialise();
    // Runs `call` on a thread, and once the card has received `command` (its row name)
    // `times` more times than before, advances the clock by `by` until the call returns.
    int WhileAdvancing(const std::function<int()>& call, const std::string& command,
                       lumora::Clock::Duration by);
    // Commands the card received since the mark.
    void Mark();
    std::vector<std::string> CommandsSinceMark() const;
    int CountSinceMark(const std::string& name) const;
    std::string LogText() const;

    lumora::FakeClock clock;
    lumora::ScopedClock scoped{clock};
    lumora::test::TempDir dir;
    std::unique_ptr<lumora::sim::SimCard> card;
    Library lib;
    Reports reports;

  private:
    std::size_t mark_ = 0;
    std::map<std::string, int> markCounts_;
};

// A zeroed record with its size field set.
_MSG Record(const std::string& number = "", const std::string& text = "");
using msgtest::IconvProgram;
using msgtest::TextOf;
// A message kept in one of the card's storages.
lumora::sim::StoredSms Stored(const std::string& sender, const std::string& body, int stat = 0);

}  // namespace cardtest
