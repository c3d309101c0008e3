#pragma once
// The interfaces between the AT command engine (VeltranaAT) and the serial link
// (VeltranaSerial), and the command record that crosses between them by value.
//
// The engine loads "<frameworks>/VeltranaSerial.so", looks up `CreateATComm` and calls it with
// interface version 1, its report matcher (IXmlInterface) and its reply sink (IATReply). The
// link answers with its IATInitiative, through which the engine opens the port (`Init`),
// hands over commands (`UniqueFunction`) and ends the link (`Release`, which also destroys
// it). Each command handed over and accepted is reported exactly once through
// IATReply::UniqueFunction, under the identifier (`szGuid`) of its last item, unless the link
// is released first.
//
// Plain records with fixed-size arrays: the layout is part of the interface between two
// separately loaded libraries, so it is pinned by the static_asserts below.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One sub-command. Texts are NUL-terminated within their arrays, except `szText`, whose length
// is `uiTextLen` (it may hold NUL bytes: an SMS body in UCS-2).
struct tagAT_CMD_ITEM {
    int32_t iPriority = 1;          // 0 = ahead of commands of other priorities; first item counts
    int32_t iAction = 0;            // form: 0 plain, 1 set, 2 read ("?"), 3 test ("=?")
    bool bDone = false;             // set by the link when the item ended
    int64_t iTimeout = 0;           // milliseconds the engine and the link wait for the command
    uint64_t ulStart = 0;           // wall-clock second of the first send (kept over retries)
    uint64_t ulElapsed = 0;         // milliseconds from ulStart to the end of the item
    uint32_t uiRetries = 0;         // failed writes of this item so far
    bool bSent = false;             // set by the link when it wrote the item
    char szGuid[42] = {};           // identifier: a random UUID as 36 characters
    char szEnd[30] = {};            // end character: "" none, "\\r" (two characters) 13, or decimal
    char szReturn[30] = {};         // success tokens separated by "|"; empty means "OK"
    char szFailure[30] = {};        // failure tokens separated by "|"; empty means "ERROR"
    char szWaitForEvent[128] = {};  // intermediate tokens separated by "|"
    char szName[31] = {};           // the command's name in the description file
    uint32_t uiTextLen = 0;         // bytes of szText in use
    char szText[262] = {};          // the text to write, without the end character
    uint32_t uiResLen = 0;          // engine side: bytes in pRes
    // Engine side: the reply, allocated with new[] (uiResLen bytes and a NUL) and owned by the
    // record that holds it; Clear() deletes it. Null in every record handed to the link, so
    // copying a record never shares a reply.
    char* pRes = nullptr;
};

struct tagAT_CMD {
    static constexpr uint32_t kMaxItems = 6;

    uint32_t uiCount = 0;  // items in use, 1 to 6 in a record handed to the link
    tagAT_CMD_ITEM stItem[kMaxItems] = {};

    // Frees the replies of the items in use and resets those items (zeros, iPriority 1);
    // uiCount is left as it is.
    void Clear() {
        for (uint32_t i = 0; i < uiCount && i < kMaxItems; ++i) {
            delete[] stItem[i].pRes;
            stItem[i] = tagAT_CMD_ITEM{};
        }
    }
};

static_assert(std::is_standard_layout_v<tagAT_CMD_ITEM> &&
              std::is_trivially_copyable_v<tagAT_CMD_ITEM>);
static_assert(std::is_standard_layout_v<tagAT_CMD> && std::is_trivially_copyable_v<tagAT_CMD>);
static_assert(sizeof(void*) == 8, "the record layout below is the one of 64-bit Linux");
static_assert(offsetof(tagAT_CMD_ITEM, iTimeout) == 16);
static_assert(offsetof(tagAT_CMD_ITEM, uiRetries) == 40);
static_assert(offsetof(tagAT_CMD_ITEM, szGuid) == 45);
static_assert(offsetof(tagAT_CMD_ITEM, szWaitForEvent) == 177);
static_assert(offsetof(tagAT_CMD_ITEM, szName) == 305);
static_assert(offsetof(tagAT_CMD_ITEM, uiTextLen) == 336);
static_assert(offsetof(tagAT_CMD_ITEM, szText) == 340);
static_assert(offsetof(tagAT_CMD_ITEM, pRes) == 608);
static_assert(sizeof(tagAT_CMD_ITEM) == 616);
static_assert(offsetof(tagAT_CMD, stItem) == 8);
static_assert(sizeof(tagAT_CMD) == 8 + 6 * 616);

// Completion status of IATReply::UniqueFunction.
enum ATCommStatus : int {
    AT_STATUS_OK = 0,            // the last item saw a success token
    AT_STATUS_FAILURE = 1,       // an item saw a failure token
    AT_STATUS_WRITE_FAILED = 2,  // an item could not be written three times, or the port closed
    AT_STATUS_TIMEOUT = 3,       // the command's time-out passed
};

// Implemented by the engine's CXmlParser. The link calls only IsURC, on its receive thread,
// for every received line that is not a success or failure token of the item in flight.
class IXmlInterface {
  public:
    virtual bool Init(const char* path) = 0;
    virtual bool ConvertXmlToPlainText(const char* xml, char* text) = 0;
    // `line` is a NUL-terminated copy of `length` bytes (the line itself may hold NULs),
    // valid during the call. True: the line is an unsolicited report. Runs with the link's
    // lock held: it must not wait for a command's completion, nor call Init or Release, and it
    // should not throw (an exception ends the link's receive thread).
    virtual bool IsURC(const char* line, unsigned length) = 0;
    virtual bool ConvertURCToXml(const char* urc, char** xml) = 0;
    virtual bool ConvertResponseToXml(const char* response, char** xml) = 0;
    virtual void Release() = 0;
    virtual ~IXmlInterface() = default;
};

// Implemented by the engine's CCmdExecutor.
class IATReply {
  public:
    virtual bool Init() = 0;
    // The one completion of a command: `guid` of its last item; `data`/`length` the reply text
    // of the item that ended it (empty for status 2 and 3; data[length] is a NUL); `status` an
    // ATCommStatus; `message` "Execute failure 3 times!" after three write failures, "Port
    // closed" when the port went away under the command, else empty. Runs on the link's send
    // thread with no link lock held; the pointers are valid during the call only. It may hand
    // over further commands and may call Release (the link then stops after this call returns).
    virtual int UniqueFunction(const char* guid, const char* data, int length, int status,
                               const char* message) = 0;
    // A line that IsURC accepted: `data` points at `length` bytes (not NUL-terminated), valid
    // during the call. Runs on the link's receive thread with the link's lock held: it may hand
    // over commands but must not wait for their completion, nor call Init or Release.
    virtual void UndefinedResponseOrURC(const char* data, int length) = 0;
    virtual void Release() = 0;
    virtual ~IATReply() = default;
};

// Implemented by the link. Never deleted by its user: Release ends and destroys it.
class IATInitiative {
  public:
    // Opens the serial device at `port` (closing a port opened before) and starts the link's
    // threads. False when the port could not be opened.
    virtual bool Init(const char* port) = 0;
    // True while the link is started and its port is open; writes nothing.
    virtual bool IsATServiceReady(int& code, char* message) = 0;
    // Queues a command (by value) and returns at once; the outcome arrives through
    // IATReply::UniqueFunction. True when the link took the command and will report it (unless
    // it is released first); false (nothing reported) when the link is not started or uiCount
    // is not 1 to 6. Any thread. Commands are sent one at a time, first in first out, those
    // whose first item has iPriority 0 ahead of the others. The last item's iTimeout runs from
    // this call: when it has passed the command ends with status 3 (also while its write waits
    // for a far end that stopped reading), and a command whose time is up before its turn
    // comes is not written at all.
    virtual bool UniqueFunction(tagAT_CMD command, int& code, char* message) = 0;
    // Stops the threads, discards queued commands, closes the port and destroys the link: the
    // pointer is invalid afterwards. A command in flight or queued is not reported. Returns
    // without waiting for the far end (a write that waits for room is abandoned; output still
    // queued is dropped after a short drain). May be called from the reply callback.
    virtual void Release() = 0;

  protected:
    ~IATInitiative() = default;
};

// The one export of VeltranaSerial, with C linkage. Version 1 is the only one.
constexpr unsigned short kATCommVersion = 1;
#define VELTRANA_SERIAL_LIBRARY "VeltranaSerial.so"
extern "C" {
typedef bool (*PFN_CreateATComm)(unsigned short version, IXmlInterface* xml, IATReply* reply,
                                 IATInitiative** out);
__attribute__((visibility("default"))) bool CreateATComm(unsigned short version, IXmlInterface* xml,
                                                         IATReply* reply, IATInitiative** out);
}
