#pragma once
// A fake AT command engine, built as shared libraries that export chosen subsets of the DV_
// names (fake_engine_full.so: all that the data-card object looks up; fake_engine_nopremode.so:
// all but DV_SetPreMode). A test dlopens the library itself first, so its state lives across
// the data-card object's loads and unloads, and drives it through fake_engine_control().
//
// The fake records every call in order ("DV_Init(0)", "SetCallbackForIncommingMsg(set)",
// "SetCallbackForChangeMode(null)", ...; PINs as their length), answers with the results and
// records set here (0 and zeroed records by default), and fires the stored callbacks from
// threads of its own, which DV_Close and joinReports() wait for, as the engine's report
// threads are waited for.
#include <string>
#include <vector>

#include "include/VeltranaAT.h"

class FakeEngineControl {
  public:
    // Everything back to its start, stored callbacks included.
    virtual void reset() = 0;
    // Only the call log.
    virtual void clearCalls() = 0;
    virtual std::vector<std::string> calls() = 0;
    // Calls whose name begins with `prefix`.
    virtual std::vector<std::string> calls(const std::string& prefix) = 0;
    // The result of every later call of `function`.
    virtual void setResult(const std::string& function, int code) = 0;
    virtual void setSignals(unsigned cdma1x, unsigned evdo) = 0;
    virtual void setSystemMode(int mode) = 0;
    virtual void setPinInfo(const _PIN_INFO& info) = 0;
    // The tries value the PIN functions write.
    virtual void setTries(int tries) = 0;
    virtual void setDeviceInfo(const _DEVICE_INFO& info) = 0;
    virtual void setMessage(const _MSG& message) = 0;  // what DV_GetMessageByMsgID reads
    virtual _MSG lastSent() = 0;
    virtual _STATUS_SPACE space() = 0;
    virtual void setSpace(const _STATUS_SPACE& space) = 0;
    // Fire the stored callback on a new thread; false when none is stored.
    virtual bool fireMessage(const _MSG& message) = 0;
    virtual bool fireMode(int mode) = 0;
    virtual bool fireMediumFull(int memory) = 0;
    virtual void joinReports() = 0;
    // Makes `function` wait, when it is next called, until release(); waitBlocked() returns
    // once a call is waiting.
    virtual void block(const std::string& function) = 0;
    virtual bool waitBlocked() = 0;
    virtual void release() = 0;
};

extern "C" FakeEngineControl* fake_engine_control();
using PFN_fake_engine_control = FakeEngineControl* (*)();
