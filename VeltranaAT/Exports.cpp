// The C interface of VeltranaAT.so (include/VeltranaAT.h): the DV_ functions and the callback
// setters, on the card interface of CardEngine.h. Only the names matched by exports.map leave
// the library.
//
// Every call that reaches the engine holds a CallGuard: while DV_Init or DV_Close runs, a call
// answers at once with the code its command gives when it is not handed over.
#include "VeltranaAT/CardEngine.h"
#include "VeltranaAT/XmlParser.h"
#include "include/VeltranaAT.h"

namespace {

// Runs fn only when the guard lets the call in, and otherwise returns closedCode without touching
// the engine. In that case nothing is written through the caller's pointers, so an output such as
// a count keeps the value it had before the call.
template <class Fn>
int Guarded(int closedCode, Fn fn) {
    // A named object, so that it stays alive until fn has returned. An unnamed temporary would be
    // destroyed at the end of its own statement, and the engine call would then run without the
    // guard.
    const vat::dv::CallGuard guard;
    if (!guard.ok())
        return closedCode;
    return fn();
}

}  // namespace

using namespace vat;

extern "C" {

// ---- Callbacks ----

int SetCallbackForIncommingMsg(PFN_MsgNotify callback) {
    // The three setters that hand a callback to CXmlParser do so without a CallGuard, so they also
    // go through while DV_Init or DV_Close is running.
    CXmlParser::SetMsgNotify(callback);
    return 0;
}

int SetCallbackForChangeMode(PFN_ModeNotify callback) {
    CXmlParser::SetModeNotify(callback);
    return 0;
}

int SetCallbackForMsgMediumFull(PFN_MediumFullNotify callback) {
    CXmlParser::SetMediumFullNotify(callback);
    return 0;
}

// The pointer is ignored: the answer is 0 for any argument, null included, and nothing is
// registered.
int SetCallbackForIncommingCall(void*) {
    return 0;
}

int SetCallbackForRunningInfo(void*) {
    return 0;
}

// ---- Life cycle ----

int DV_SetPathAndXmlFile(const char* directory, const char* file) {
    return dv::SetPathAndXmlFile(directory, file);
}

int DV_SetLogDataPath(const char* directory) {
    return dv::SetLogDataPath(directory);
}

int DV_SetDevicePort(const char* path) {
    return dv::SetDevicePort(path);
}

// The guard turns other calls away on account of DV_Init and DV_Close, so these two go straight to
// the engine and take no guard here.
int DV_Init(int quick) {
    return dv::Init(quick);
}

int DV_PreClose(void) {
    return dv::PreClose();
}

int DV_Close(void) {
    return dv::Close();
}

// ---- Identity, signal, system information ----

int DV_GetDeviceInfo(_DEVICE_INFO* info) {
    // The lambda captures the parameters by reference, which holds because Guarded runs it before
    // this function returns. 3 is also what _DV_GetManufInfo gives for a command not handed over,
    // so a caller can treat both cases alike.
    return Guarded(3, [&] { return dv::GetDeviceInfo(info); });
}

int DV_GetSystemInfo(_DV_SYSTEM_INFO* info) {
    return Guarded(3, [&] { return dv::GetSystemInfo(info); });
}

// The closed code is -1 and not 3, in step with the signal commands, which give -1 when not handed
// over. A wrapper added later needs the code of its own command.
int DV_GetNetworkSignal(unsigned* value) {
    return Guarded(-1, [&] { return dv::GetNetworkSignal(value); });
}

int DV_GetEVDONetworkSignal(unsigned* value) {
    return Guarded(-1, [&] { return dv::GetEVDONetworkSignal(value); });
}

int DV_SetCmdDelayTime(unsigned seconds) {
    return Guarded(-1, [&] { return dv::SetCmdDelayTime(seconds); });
}

// ---- PIN, modes, dial account ----

int DV_GetPinInfo(_PIN_INFO* info) {
    return Guarded(-1, [&] { return dv::GetPinInfo(info); });
}

// When the guard refuses, *tries is left alone, so a caller must not read it after -1 without
// having set it first.
int DV_VerifyPIN(const char* pin, int* tries) {
    return Guarded(-1, [&] { return dv::VerifyPIN(pin, tries); });
}

int DV_OpenRLock(int on, const char* pin, int* tries) {
    return Guarded(-1, [&] { return dv::OpenRLock(on, pin, tries); });
}

int DV_ModifyPIN(const char* oldPin, const char* newPin, int* tries) {
    return Guarded(-1, [&] { return dv::ModifyPIN(oldPin, newPin, tries); });
}

int DV_UnlockPIN(const char* puk, const char* newPin, int* tries) {
    return Guarded(-1, [&] { return dv::UnlockPIN(puk, newPin, tries); });
}

int DV_GetSupportMode(int* modes) {
    return Guarded(-1, [&] { return dv::GetSupportMode(modes); });
}

int DV_SetPreMode(int mode) {
    return Guarded(-1, [&] { return dv::SetPreMode(mode); });
}

int DV_IsSupportVeltranaAT(void) {
    return Guarded(3, [&] { return dv::IsSupportVeltranaAT(); });
}

int DV_DialUsernameAndPassword(const char* user, const char* password) {
    return Guarded(-1, [&] { return dv::DialUsernameAndPassword(user, password); });
}

// ---- UIM authentication ----

int DV_GetUimid(char* esn, char* uimid) {
    return Guarded(3, [&] { return dv::GetUimid(esn, uimid); });
}

int DV_GetRunCaveAuthr(const char* randu, char* authu) {
    return Guarded(3, [&] { return dv::GetRunCaveAuthr(randu, authu); });
}

// Closed code -1, while the other six functions of this group use 3. Giving the group one common
// code would change what callers see.
int DV_SSDUpdate(const char* randssd, char* randbs) {
    return Guarded(-1, [&] { return dv::SSDUpdate(randssd, randbs); });
}

int DV_SSDConfirm(const char* authbs) {
    return Guarded(3, [&] { return dv::SSDConfirm(authbs); });
}

int DV_GetGeneratekey(const char* randu, const char* authu, char* smekey, char* vpm) {
    return Guarded(3, [&] { return dv::GetGeneratekey(randu, authu, smekey, vpm); });
}

int DV_GetMd5Value(const char* chapid, const char* challenge, char* response) {
    return Guarded(3, [&] { return dv::GetMd5Value(chapid, challenge, response); });
}

int DV_EnumAuthAlgs(int* flags) {
    return Guarded(3, [&] { return dv::EnumAuthAlgs(flags); });
}

// ---- Voice ----

int DV_CallOut(const char* number) {
    return Guarded(-1, [&] { return dv::CallOut(number); });
}

int DV_CallDtmf(int digit) {
    return Guarded(-1, [&] { return dv::CallDtmf(digit); });
}

int DV_CallOff(void) {
    return Guarded(-1, [&] { return dv::CallOff(); });
}

int DV_CallIn(void) {
    return Guarded(-1, [&] { return dv::CallIn(); });
}

int DV_SetVolome(int level) {
    return Guarded(-1, [&] { return dv::SetVolome(level); });
}

int DV_SetMicMute(bool mute) {
    return Guarded(-1, [&] { return dv::SetMicMute(mute); });
}

// ---- SMS ----

int DV_GetMessageSpaceStatus(_STATUS_SPACE* space) {
    // The SMS functions answer 3 when closed, as _DV_GetMemStatus and _DV_GetSmsList do for a
    // command not handed over.
    return Guarded(3, [&] { return dv::GetMessageSpaceStatus(space); });
}

int DV_GetMessageCount(int storage, int status, int* count) {
    return Guarded(3, [&] { return dv::GetMessageCount(storage, status, count); });
}

int DV_GetMessage(int storage, unsigned from, unsigned to, int max, _MSG* records, int* read) {
    return Guarded(3, [&] { return dv::GetMessage(storage, from, to, max, records, read); });
}

int DV_GetMessageByMsgID(int storage, int index, _MSG* record) {
    return Guarded(3, [&] { return dv::GetMessageByMsgID(storage, index, record); });
}

int DV_GetSubTypeMessage(int storage, unsigned kind, int read, _MSG* records, unsigned* count) {
    return Guarded(3, [&] { return dv::GetSubTypeMessage(storage, kind, read, records, count); });
}

int DV_SendMessage(int storage, _MSG* record) {
    return Guarded(3, [&] { return dv::SendMessage(storage, record); });
}

int DV_SendLongMessage(int storage, _MSG* record) {
    return Guarded(3, [&] { return dv::SendLongMessage(storage, record); });
}

int DV_SetMessage(int storage, int index, _MSG* record) {
    return Guarded(3, [&] { return dv::SetMessage(storage, index, record); });
}

int DV_SetMessageParam(int storage, int ack, int prt) {
    return Guarded(3, [&] { return dv::SetMessageParam(storage, ack, prt); });
}

int DV_SetMessageReport(int mt, int report) {
    return Guarded(3, [&] { return dv::SetMessageReport(mt, report); });
}

// ---- Offered, not implemented ----

int DV_SetMessageRead(void) {
    // This and the six functions after it return a constant and take no guard, so the answer is
    // the same before DV_Init as after it. -1 is also a closed code above, so the number alone
    // does not tell the two cases apart.
    return -1;
}
int DV_GetDeviceNetState(void) {
    return -1;
}
int DV_GetDeviceCallState(void) {
    return -1;
}
int DV_GetCallMode(void) {
    return -1;
}
int DV_GetPhoneBookSpaceStatus(void) {
    return -1;
}
int DV_GetPhoneBook(void) {
    return -1;
}
int DV_SetPhoneBook(void) {
    return -1;
}

}  // extern "C"
