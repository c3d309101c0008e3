#pragma once
// The engine's side of the serial link: CATCommHelper loads VeltranaSerial.so and creates the
// link; CCmdExecutor hands built commands to it, is the link's reply sink (IATReply), and runs
// the call pattern of every command function (RunCommand).
//
// One executor per process, created by GetInstance and destroyed by Release. Commands may be
// executed from any thread; completions arrive on the link's send thread. Release ends
// everything that could still run engine code: the link (its threads, the library), the
// commands waiting (their waits end as time-outs) and the report threads.
#include <boost/thread/shared_mutex.hpp>
#include <string>

#include "VeltranaAT/CmdData.h"
#include "VeltranaAT/CmdInfo.h"
#include "VeltranaAT/RetParse.h"
#include "include/ATComm.h"

namespace vat {

class CATCommHelper {
  public:
    CATCommHelper() = default;
    ~CATCommHelper() { Close(); }
    CATCommHelper(const CATCommHelper&) = delete;
    CATCommHelper& operator=(const CATCommHelper&) = delete;

    // Closes any link, loads "<directory>/VeltranaSerial.so" (symbols resolved at once and
    // global) and calls its CreateATComm with version 1. True when the link was created.
    bool Create(IXmlInterface* xml, IATReply* reply, const char* directory);
    // Releases the link and unloads the library.
    void Close();
    IATInitiative* Link() const { return m_pInitiative; }

  private:
    IATInitiative* m_pInitiative = nullptr;
    void* m_hLibrary = nullptr;
};

class CCmdExecutor : public IATReply {
  public:
    static CCmdExecutor* GetInstance();
    // The instance if one exists (no creation).
    static CCmdExecutor* PeekInstance();

    // The serial device; a path of 128 characters or more is ignored.
    void SetComPort(const char* path);
    // The folder VeltranaSerial.so is loaded from (the frameworks folder when not set); a
    // folder of 272 characters or more is ignored.
    void SetPluginDir(const char* directory);

    // Sets the queue accepting, loads the link (with the description store as its report
    // matcher) and opens the port. False when the library, its version or the port failed.
    bool Init() override;
    // Hands the built command to the link; its time-out runs from here. False when there is no
    // link or the link did not take it.
    bool Execute(CCmdInfo& info);
    // The same, then waits and parses: the result is 3 when not handed over, 4 on time-out, 1
    // when the reply did not parse, else the parse result. Returns whether it was handed over.
    bool Execute(CCmdInfo& info, const CAtCmdDataPtr& data, CRetParse& result);

    // The call pattern of a command function: build (failure: notBuilt), hand over (failure,
    // and a queue that refused the command: notHandedOver, printing "\r\nerror execute\r\n"
    // when that is 3), wait (time-out: 4), parse (failure: 1), else the parse result. `data`, when
    // given, receives the command's data (its reply stays readable through GetReply).
    static int RunCommand(CCmdInfo& info, CRetParse& result, int notBuilt, int notHandedOver,
                          CAtCmdDataPtr* data = nullptr);

    // IATReply: the link's completion of a command (send thread).
    int UniqueFunction(const char* guid, const char* data, int length, int status,
                       const char* message) override;
    // A line IsURC took (receive thread).
    void UndefinedResponseOrURC(const char* data, int length) override;
    // Stops the queue accepting, releases and unloads the link, ends the waits of queued
    // commands, joins the report threads, and destroys the executor. Not from a report thread
    // or from the link's callbacks.
    void Release() override;

  private:
    CCmdExecutor() = default;
    ~CCmdExecutor() override;

    boost::shared_mutex linkMutex_;  // shared: a hand-over; exclusive: loading and closing
    CATCommHelper helper_;
    char comPort_[128] = {};
    std::string pluginDir_;
};

}  // namespace vat
