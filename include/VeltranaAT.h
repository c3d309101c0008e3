#ifndef VELTRANA_AT_H
#define VELTRANA_AT_H
/*
 * The flat C interface of the AT command engine (VeltranaAT.so) for its callers: the records
 * that cross it, the three report callbacks and their setters, the DV_ functions, and one
 * function-pointer type per export for callers that load the library with dlopen and look the
 * names up with dlsym.
 *
 * Conventions:
 * - Every record begins with its own size in bytes, which the caller sets (DV_SIZE_* below);
 *   texts are NUL-terminated ASCII within their fixed arrays, except the text of a _MSG in
 *   UCS-2 (format 6), which is UTF-16 little-endian bytes.
 * - The functions that send a command run on the caller's thread and block until the card
 *   answers or the command's time-out passes. They may be called from any thread; the engine
 *   serves one card per process.
 * - Results: DV_RESULT_* below (0 success). Each function's codes are given where the
 *   function is declared.
 * - Output texts (identity values, UIM values) are written as C strings of at most
 *   DV_VALUE_CAPACITY bytes, NUL included; the caller's buffer holds at least that many.
 * - Callbacks run on one of the engine's report threads, never on the caller's thread. They may
 *   call DV_ functions that send commands, but not DV_PreClose, DV_Close or the setters.
 *
 * Layout: 64-bit Linux, natural alignment; the sizes are pinned below.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELTRANA_AT_LIBRARY "VeltranaAT.so"

#define DV_EXPORT __attribute__((visibility("default")))

/* Result codes. */
enum {
    DV_RESULT_OK = 0,
    DV_RESULT_FAILED = 1,          /* no success token, no matching line, wrong size field */
    DV_RESULT_NOT_HANDED_OVER = 3, /* the command did not reach the serial link */
    DV_RESULT_TIMEOUT = 4,         /* no answer within the command's time-out */
    DV_RESULT_PIN_REFUSED = 5,     /* remaining PIN tries returned through the out value */
    DV_RESULT_PUK_REFUSED = 6,     /* remaining PUK tries returned through the out value */
    DV_RESULT_SSD_REFUSED = 9,     /* the card refused the SSD update */
    DV_RESULT_BAD_KIND = 10,       /* message kind outside 0..4 */
    DV_RESULT_BAD_STORAGE = 11,    /* storage neither 1 nor 2 */
    DV_RESULT_LONG_SMS_INCOMPLETE = 14,
    DV_RESULT_NOT_BUILT = -1 /* command not built or not handed over; not implemented */
};

/* Sizes that the caller writes into the first field of each record. */
#define DV_SIZE_PIN_INFO 20u
#define DV_SIZE_SYSTEM_INFO 24u
#define DV_SIZE_DEVICE_INFO 456u
#define DV_SIZE_STATUS_SPACE 20u
#define DV_SIZE_MSG 2152u

/* Capacity of the output text buffers of the identity and UIM functions. */
#define DV_VALUE_CAPACITY 672

/* A system-mode value as the card reports it (sys_mode of ^SYSINFO and ^MODE). */
typedef int32_t _SYSTEM_MODE;

/* Where a message is stored; also the memory named by the storage-full report. */
typedef int32_t _TYPE_MEMORY;
enum { DV_MEMORY_DEVICE = 1 /* "ME" */, DV_MEMORY_CARD = 2 /* "SM" */ };

/* Text format of a message. */
enum { DV_FORMAT_OTHER = 0, DV_FORMAT_ASCII = 1, DV_FORMAT_UCS2 = 6 };

/* PIN state (eStatePin). */
enum {
    DV_PIN_STATE_LOCK_UNKNOWN = 1, /* the PIN-lock status was neither on nor off */
    DV_PIN_STATE_READY = 2,        /* no PIN needed */
    DV_PIN_STATE_PIN = 3,          /* PIN protection on; eModePin 1: the PIN must be entered */
    DV_PIN_STATE_PUK = 4,          /* PUK needed */
    DV_PIN_STATE_OTHER = 5         /* any other answer of the card */
};

typedef struct _PIN_INFO {
    uint32_t uiSize; /* DV_SIZE_PIN_INFO */
    int32_t eStatePin;
    int32_t eModePin;
    uint32_t uiPinTimes; /* PIN tries left (0 when the card does not say) */
    uint32_t uiPukTimes; /* PUK tries left (0 when the card does not say) */
} _PIN_INFO;

/* The card's ^SYSINFO values. */
typedef struct _DV_SYSTEM_INFO {
    uint32_t uiSize; /* DV_SIZE_SYSTEM_INFO */
    int32_t iSrvStatus;
    int32_t iSrvDomain;
    int32_t iRoamStatus;
    int32_t iSysMode;
    int32_t iSimState; /* 1: a usable card is present */
} _DV_SYSTEM_INFO;

typedef struct _DEVICE_INFO {
    uint32_t uiSize; /* DV_SIZE_DEVICE_INFO */
    bool bCardPresent;
    char szManufacturer[64];
    char szEsn[64];
    char szProductName[64];
    char szSoftVersion[64];
    char szImsi[64];
    char szMeid[64];
    char szHardVersion[64];
} _DEVICE_INFO;

typedef struct _STATUS_SPACE {
    uint32_t uiSize; /* DV_SIZE_STATUS_SPACE */
    uint32_t uiDeviceTotal;
    uint32_t uiDeviceUsed;
    uint32_t uiCardTotal;
    uint32_t uiCardUsed;
} _STATUS_SPACE;

typedef struct _MSG {
    uint32_t uiSize;  /* DV_SIZE_MSG */
    int32_t iStorage; /* DV_MEMORY_DEVICE or DV_MEMORY_CARD */
    int32_t iStatus;  /* the card's stat: 0 received unread, 1 received read, 2 stored unsent,
                         3 stored sent */
    int32_t iFormat;  /* DV_FORMAT_* */
    int32_t iIndex;   /* index in its storage; -1 for a message delivered in a report */
    char szNumber[64];
    /* Format 1: ASCII, NUL-terminated. Format 6: UTF-16 little-endian units, ended by a zero
       unit when shorter than the field. */
    char szText[2048];
    char szTime[20]; /* "%.4d-%.2d-%.2d %.2d:%.2d:%.2d" */
} _MSG;

#ifdef __cplusplus
#define DV_STATIC_ASSERT static_assert
#else
#define DV_STATIC_ASSERT _Static_assert
#endif
DV_STATIC_ASSERT(sizeof(_PIN_INFO) == DV_SIZE_PIN_INFO, "_PIN_INFO is 20 bytes");
DV_STATIC_ASSERT(sizeof(_DV_SYSTEM_INFO) == DV_SIZE_SYSTEM_INFO, "_DV_SYSTEM_INFO is 24 bytes");
DV_STATIC_ASSERT(sizeof(_DEVICE_INFO) == DV_SIZE_DEVICE_INFO, "_DEVICE_INFO is 456 bytes");
DV_STATIC_ASSERT(sizeof(_STATUS_SPACE) == DV_SIZE_STATUS_SPACE, "_STATUS_SPACE is 20 bytes");
DV_STATIC_ASSERT(sizeof(_MSG) == DV_SIZE_MSG, "_MSG is 2152 bytes");
#undef DV_STATIC_ASSERT

/* ---- Report callbacks (each runs on a report thread of the engine) ---- */

/* A new message: read from its storage, or delivered in the report (iIndex -1); a long message
   arrives once, whole. */
typedef void (*PFN_MsgNotify)(_MSG message);
/* The card reported a new system mode. */
typedef void (*PFN_ModeNotify)(_SYSTEM_MODE mode);
/* A message storage is full. */
typedef void (*PFN_MediumFullNotify)(_TYPE_MEMORY memory);

/* Stores the callback; a null callback clears the stored one. 0. */
DV_EXPORT int SetCallbackForIncommingMsg(PFN_MsgNotify callback);
DV_EXPORT int SetCallbackForChangeMode(PFN_ModeNotify callback);
DV_EXPORT int SetCallbackForMsgMediumFull(PFN_MediumFullNotify callback);
/* Accepted and ignored: 0. */
DV_EXPORT int SetCallbackForIncommingCall(void* callback);
DV_EXPORT int SetCallbackForRunningInfo(void* callback);

/* ---- Lifecycle ---- */

/* The frameworks folder (where VeltranaSerial.so is loaded from) and the description file's
   full path; 0. */
DV_EXPORT int DV_SetPathAndXmlFile(const char* directory, const char* file);
/* Opens "<directory>/ATCommand.log"; 0, or -1 when it cannot be opened. */
DV_EXPORT int DV_SetLogDataPath(const char* directory);
/* The serial device of the card's AT port; 0. */
DV_EXPORT int DV_SetDevicePort(const char* path);
/* quick 0: full initialisation. 0; -1 description file unusable; 3 serial link missing or port
   not opened; 4 the card answered none of the start-up commands; else the echo command's code. */
DV_EXPORT int DV_Init(int quick);
/* Stops polling and pending set-up before closing; 0. */
DV_EXPORT int DV_PreClose(void);
/* Closes the link and releases the engine; returns once no report thread runs; 0. */
DV_EXPORT int DV_Close(void);

/* ---- Identity, signal, system information ---- */

DV_EXPORT int DV_GetDeviceInfo(_DEVICE_INFO* info);
DV_EXPORT int DV_GetSystemInfo(_DV_SYSTEM_INFO* info);
/* The raw 1X value (rssi of +CSQ). */
DV_EXPORT int DV_GetNetworkSignal(unsigned* value);
/* The raw EV-DO value (^HDRCSQ). */
DV_EXPORT int DV_GetEVDONetworkSignal(unsigned* value);
/* 0xFFFFFFFF pauses the background polling; any other value resumes it that many seconds from
   now (at most 14); 0. */
DV_EXPORT int DV_SetCmdDelayTime(unsigned seconds);

/* ---- PIN, modes, dial account ---- */

DV_EXPORT int DV_GetPinInfo(_PIN_INFO* info);
/* 5 refused (tries = PIN tries left). */
DV_EXPORT int DV_VerifyPIN(const char* pin, int* tries);
/* on 1: switch PIN protection on, 0: off. 5 refused. */
DV_EXPORT int DV_OpenRLock(int on, const char* pin, int* tries);
/* 5 refused. */
DV_EXPORT int DV_ModifyPIN(const char* oldPin, const char* newPin, int* tries);
/* 6 refused (tries = PUK tries left). */
DV_EXPORT int DV_UnlockPIN(const char* puk, const char* newPin, int* tries);
/* modes: 8, 4 or 2 (the highest the card supports). */
DV_EXPORT int DV_GetSupportMode(int* modes);
/* mode: 2 1X, 4 EV-DO, 8 automatic. */
DV_EXPORT int DV_SetPreMode(int mode);
DV_EXPORT int DV_IsSupportVeltranaAT(void);
DV_EXPORT int DV_DialUsernameAndPassword(const char* user, const char* password);

/* ---- UIM authentication (output buffers of DV_VALUE_CAPACITY bytes) ---- */

DV_EXPORT int DV_GetUimid(char* esn, char* uimid);
DV_EXPORT int DV_GetRunCaveAuthr(const char* randu, char* authu);
/* 9 refused. */
DV_EXPORT int DV_SSDUpdate(const char* randssd, char* randbs);
DV_EXPORT int DV_SSDConfirm(const char* authbs);
DV_EXPORT int DV_GetGeneratekey(const char* randu, const char* authu, char* smekey, char* vpm);
/* challenge: hexadecimal text. */
DV_EXPORT int DV_GetMd5Value(const char* chapid, const char* challenge, char* response);
/* flags: 1 CAVE, 2 MD5, 4 AKA-CAVE. */
DV_EXPORT int DV_EnumAuthAlgs(int* flags);

/* ---- Voice ---- */

DV_EXPORT int DV_CallOut(const char* number);
DV_EXPORT int DV_CallDtmf(int digit);
DV_EXPORT int DV_CallOff(void);
DV_EXPORT int DV_CallIn(void);
DV_EXPORT int DV_SetVolome(int level);
DV_EXPORT int DV_SetMicMute(bool mute);

/* ---- SMS (storage: 2 card "SM", any other value device memory "ME") ---- */

/* Card total and used, then device memory total and used. 1 when the size field is wrong. */
DV_EXPORT int DV_GetMessageSpaceStatus(_STATUS_SPACE* space);
DV_EXPORT int DV_GetMessageCount(int storage, int status, int* count);
/* Reads the listed messages with indexes from..to, at most max, into records; *read counts
   the successful reads. */
DV_EXPORT int DV_GetMessage(int storage, unsigned from, unsigned to, int max, _MSG* records,
                            int* read);
/* 1 when the record is missing or its size field is wrong. */
DV_EXPORT int DV_GetMessageByMsgID(int storage, int index, _MSG* record);
/* kind: 0 all, 1 received unread, 2 received read, 3 stored sent, 4 stored unsent; storage 1
   or 2. 10 bad kind, 11 bad storage. */
DV_EXPORT int DV_GetSubTypeMessage(int storage, unsigned kind, int read, _MSG* records,
                                   unsigned* count);
/* Sends szText to szNumber (GBK text goes as UCS-2). */
DV_EXPORT int DV_SendMessage(int storage, _MSG* record);
/* The same, split into parts of 67 characters when longer than 70. */
DV_EXPORT int DV_SendLongMessage(int storage, _MSG* record);
/* Empty number and text: deletes the message at index; else writes the record to the storage
   (its iIndex set from the card's answer). */
DV_EXPORT int DV_SetMessage(int storage, int index, _MSG* record);
DV_EXPORT int DV_SetMessageParam(int storage, int ack, int prt);
/* report 1: status reports on. */
DV_EXPORT int DV_SetMessageReport(int mt, int report);

/* ---- Offered, not implemented: -1 ---- */

DV_EXPORT int DV_SetMessageRead(void);
DV_EXPORT int DV_GetDeviceNetState(void);
DV_EXPORT int DV_GetDeviceCallState(void);
DV_EXPORT int DV_GetCallMode(void);
DV_EXPORT int DV_GetPhoneBookSpaceStatus(void);
DV_EXPORT int DV_GetPhoneBook(void);
DV_EXPORT int DV_SetPhoneBook(void);

/* ---- Function-pointer types, for dlsym ---- */

typedef int (*PFN_SetCallbackForIncommingMsg)(PFN_MsgNotify);
typedef int (*PFN_SetCallbackForChangeMode)(PFN_ModeNotify);
typedef int (*PFN_SetCallbackForMsgMediumFull)(PFN_MediumFullNotify);
typedef int (*PFN_SetCallbackForIncommingCall)(void*);
typedef int (*PFN_SetCallbackForRunningInfo)(void*);
typedef int (*PFN_DV_SetPathAndXmlFile)(const char*, const char*);
typedef int (*PFN_DV_SetLogDataPath)(const char*);
typedef int (*PFN_DV_SetDevicePort)(const char*);
typedef int (*PFN_DV_Init)(int);
typedef int (*PFN_DV_PreClose)(void);
typedef int (*PFN_DV_Close)(void);
typedef int (*PFN_DV_GetDeviceInfo)(_DEVICE_INFO*);
typedef int (*PFN_DV_GetSystemInfo)(_DV_SYSTEM_INFO*);
typedef int (*PFN_DV_GetNetworkSignal)(unsigned*);
typedef int (*PFN_DV_GetEVDONetworkSignal)(unsigned*);
typedef int (*PFN_DV_SetCmdDelayTime)(unsigned);
typedef int (*PFN_DV_GetPinInfo)(_PIN_INFO*);
typedef int (*PFN_DV_VerifyPIN)(const char*, int*);
typedef int (*PFN_DV_OpenRLock)(int, const char*, int*);
typedef int (*PFN_DV_ModifyPIN)(const char*, const char*, int*);
typedef int (*PFN_DV_UnlockPIN)(const char*, const char*, int*);
typedef int (*PFN_DV_GetSupportMode)(int*);
typedef int (*PFN_DV_SetPreMode)(int);
typedef int (*PFN_DV_IsSupportVeltranaAT)(void);
typedef int (*PFN_DV_DialUsernameAndPassword)(const char*, const char*);
typedef int (*PFN_DV_GetUimid)(char*, char*);
typedef int (*PFN_DV_GetRunCaveAuthr)(const char*, char*);
typedef int (*PFN_DV_SSDUpdate)(const char*, char*);
typedef int (*PFN_DV_SSDConfirm)(const char*);
typedef int (*PFN_DV_GetGeneratekey)(const char*, const char*, char*, char*);
typedef int (*PFN_DV_GetMd5Value)(const char*, const char*, char*);
typedef int (*PFN_DV_EnumAuthAlgs)(int*);
typedef int (*PFN_DV_CallOut)(const char*);
typedef int (*PFN_DV_CallDtmf)(int);
typedef int (*PFN_DV_CallOff)(void);
typedef int (*PFN_DV_CallIn)(void);
typedef int (*PFN_DV_SetVolome)(int);
typedef int (*PFN_DV_SetMicMute)(bool);
typedef int (*PFN_DV_GetMessageSpaceStatus)(_STATUS_SPACE*);
typedef int (*PFN_DV_GetMessageCount)(int, int, int*);
typedef int (*PFN_DV_GetMessage)(int, unsigned, unsigned, int, _MSG*, int*);
typedef int (*PFN_DV_GetMessageByMsgID)(int, int, _MSG*);
typedef int (*PFN_DV_GetSubTypeMessage)(int, unsigned, int, _MSG*, unsigned*);
typedef int (*PFN_DV_SendMessage)(int, _MSG*);
typedef int (*PFN_DV_SendLongMessage)(int, _MSG*);
typedef int (*PFN_DV_SetMessage)(int, int, _MSG*);
typedef int (*PFN_DV_SetMessageParam)(int, int, int);
typedef int (*PFN_DV_SetMessageReport)(int, int);
typedef int (*PFN_DV_SetMessageRead)(void);
typedef int (*PFN_DV_GetDeviceNetState)(void);
typedef int (*PFN_DV_GetDeviceCallState)(void);
typedef int (*PFN_DV_GetCallMode)(void);
typedef int (*PFN_DV_GetPhoneBookSpaceStatus)(void);
typedef int (*PFN_DV_GetPhoneBook)(void);
typedef int (*PFN_DV_SetPhoneBook)(void);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANA_AT_H */
