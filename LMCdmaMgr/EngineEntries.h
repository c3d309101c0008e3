#pragma once
// The engine functions the data-card object looks up by name, in lookup order. A name the
// library lacks leaves its entry empty; DV_GetSupportMode, DV_GetMessageCount, DV_GetMessage
// and DV_GetUimid are looked up and never called.
#include "include/VeltranaAT.h"

#define LMCDMA_ENGINE_ENTRIES(X)  \
    X(DV_SetPathAndXmlFile)       \
    X(DV_SetLogDataPath)          \
    X(DV_Init)                    \
    X(DV_PreClose)                \
    X(DV_Close)                   \
    X(DV_GetDeviceInfo)           \
    X(DV_GetSystemInfo)           \
    X(DV_GetSupportMode)          \
    X(DV_SetPreMode)              \
    X(DV_GetEVDONetworkSignal)    \
    X(DV_GetNetworkSignal)        \
    X(DV_GetMessageSpaceStatus)   \
    X(DV_GetMessageCount)         \
    X(DV_GetMessage)              \
    X(DV_GetMessageByMsgID)       \
    X(DV_SendMessage)             \
    X(DV_SetMessage)              \
    X(DV_GetPinInfo)              \
    X(DV_VerifyPIN)               \
    X(DV_OpenRLock)               \
    X(DV_ModifyPIN)               \
    X(DV_UnlockPIN)               \
    X(DV_SetDevicePort)           \
    X(DV_DialUsernameAndPassword) \
    X(DV_SetCmdDelayTime)         \
    X(DV_GetUimid)                \
    X(SetCallbackForIncommingMsg) \
    X(SetCallbackForChangeMode)   \
    X(SetCallbackForMsgMediumFull)

namespace lmcdma {

struct EngineEntries {
#define LMCDMA_ENTRY_FIELD(name) PFN_##name name = nullptr;
    LMCDMA_ENGINE_ENTRIES(LMCDMA_ENTRY_FIELD)
#undef LMCDMA_ENTRY_FIELD
};

// The names, in lookup order.
inline constexpr const char* kEngineEntryNames[] = {
#define LMCDMA_ENTRY_NAME(name) #name,
    LMCDMA_ENGINE_ENTRIES(LMCDMA_ENTRY_NAME)
#undef LMCDMA_ENTRY_NAME
};

}  // namespace lmcdma
