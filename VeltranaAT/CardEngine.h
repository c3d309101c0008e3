#pragma once
// The card interface behind the C exports (include/VeltranaAT.h): the engine's life cycle, the
// polling cache of signal and system information, the identity cache, and the SMS, PIN, mode,
// dial-account, UIM and voice functions. Exports.cpp wraps each function in a CallGuard.
//
// One engine per process. Functions may be called from any thread; each that sends a command
// blocks until the card answers or the command times out. The report threads (UrcParse.cpp)
// send commands on their own and call the callbacks; Close ends them before it returns.
//
// Locks, in the order they may be taken: the life-cycle lock (shared by every call, exclusive
// for Init and Close), the identity lock, the poll lock (one poll or SMS set-up at a time),
// the storage lock (CInsideMethod::StorageLock), then the locks inside the core. None is held
// while a callback runs.
#include "include/VeltranaAT.h"

namespace vat::dv {

// Held by every exported call that touches the engine. It is never waited for: while Init or
// Close runs (or waits to run), and while the engine is not open (before Init opened the link,
// after Close), a call fails at once with its "not handed over" code. So a callback that calls
// back into the engine never blocks Close, which waits for the callbacks.
class CallGuard {
  public:
    CallGuard();
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// ---- Life cycle (these take their own locks; not from a report thread or a callback) ----

// Directory of VeltranaSerial.so and the description file's path; -1 (nothing kept) for a
// missing text or one of 272 characters or more.
int SetPathAndXmlFile(const char* directory, const char* file);
// Opens "<directory>/ATCommand.log" (moved aside to ".bak" when it has reached 8388608 bytes);
// -1 when it cannot be opened (engine lines then go to standard output).
int SetLogDataPath(const char* directory);
// -1 (nothing kept) for a missing path or one of 100 characters or more.
int SetDevicePort(const char* path);
int Init(int quick);
// Stops the poll, the pending SMS set-up and new reports.
int PreClose();
// Ends the commands in progress, joins the report threads, releases the link and the
// description store, and clears the caches.
int Close();

// ---- Polling and identity ----

// Runs the poll (SMS set-up when pending, CSQ, HDRCSQ, SYSINFO into the cache); with
// onlyIfStale, only when the cache is not fresh once this caller's turn comes.
void Poll(bool onlyIfStale);
int GetDeviceInfo(_DEVICE_INFO* info);
int GetSystemInfo(_DV_SYSTEM_INFO* info);
int GetNetworkSignal(unsigned* value);
int GetEVDONetworkSignal(unsigned* value);
int SetCmdDelayTime(unsigned seconds);

// ---- PIN, modes, dial account (CardPin.cpp) ----

int GetPinInfo(_PIN_INFO* info);
int VerifyPIN(const char* pin, int* tries);
int OpenRLock(int on, const char* pin, int* tries);
int ModifyPIN(const char* oldPin, const char* newPin, int* tries);
int UnlockPIN(const char* puk, const char* newPin, int* tries);
int GetSupportMode(int* modes);
int SetPreMode(int mode);
int IsSupportVeltranaAT();
int DialUsernameAndPassword(const char* user, const char* password);

// ---- UIM authentication and voice (CardPin.cpp) ----

int GetUimid(char* esn, char* uimid);
int GetRunCaveAuthr(const char* randu, char* authu);
int SSDUpdate(const char* randssd, char* randbs);
int SSDConfirm(const char* authbs);
int GetGeneratekey(const char* randu, const char* authu, char* smekey, char* vpm);
int GetMd5Value(const char* chapid, const char* challenge, char* response);
int EnumAuthAlgs(int* flags);
int CallOut(const char* number);
int CallDtmf(int digit);
int CallOff();
int CallIn();
int SetVolome(int level);
int SetMicMute(bool mute);

// ---- SMS (CardMessages.cpp) ----

int GetMessageSpaceStatus(_STATUS_SPACE* space);
int GetMessageCount(int storage, int status, int* count);
int GetMessage(int storage, unsigned from, unsigned to, int max, _MSG* records, int* read);
int GetMessageByMsgID(int storage, int index, _MSG* record);
int GetSubTypeMessage(int storage, unsigned kind, int read, _MSG* records, unsigned* count);
int SendMessage(int storage, _MSG* record);
int SendLongMessage(int storage, _MSG* record);
int SetMessage(int storage, int index, _MSG* record);
int SetMessageParam(int storage, int ack, int prt);
int SetMessageReport(int mt, int report);
// CPMS, CMGF and CNMI of the start-up, each step done once it succeeded (PollState bits).
void RunPendingSmsSetUp();

}  // namespace vat::dv
