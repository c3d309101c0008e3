// The SMS functions of the card interface. Every function that selects a storage holds the
// storage lock from the selection to the last command that relies on it, so a report thread
// reading a new message cannot switch the storage in between. Message texts are never logged:
// the commands that carry them are quiet commands (ATLog.h), and a refused text is logged by
// its length.
#include <algorithm>
#include <boost/thread/locks.hpp>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "VeltranaAT/ATLog.h"
#include "VeltranaAT/AtInfo.h"
#include "VeltranaAT/CardEngine.h"
#include "VeltranaAT/InsideMethod.h"
#include "VeltranaAT/UdpEncode.h"

namespace vat::dv {
namespace {

using StorageGuard = boost::lock_guard<boost::recursive_mutex>;

// The longest message a single command carries, and the characters of a long message's part.
constexpr std::size_t kSingleMessageCharacters = 70;
constexpr std::size_t kPartCharacters = 67;
// 05 00 03, the reference (always 4), the number of parts, the part's number.
constexpr std::size_t kPartHeader = 6;
constexpr unsigned char kPartReference = 4;

const char* StorageName(int storage) {
    return storage == DV_MEMORY_CARD ? "SM" : "ME";
}

int32_t StorageOf(int storage) {
    return storage == DV_MEMORY_CARD ? DV_MEMORY_CARD : DV_MEMORY_DEVICE;
}

int Select(int storage) {
    unsigned used = 0, total = 0;
    return CInsideMethod::_DV_GetMemStatus(StorageName(storage), used, total);
}

std::string_view Field(const char* field, std::size_t size) {
    return std::string_view(field, strnlen(field, size));
}

_MSG EmptyRecord(int storage) {
    _MSG m{};
    m.uiSize = DV_SIZE_MSG;
    m.iStorage = StorageOf(storage);
    return m;
}

// The text as it goes after the prompt: converted by its format with its Ctrl-Z, fitting
// `capacity` bytes. False (and a log line with the length only) for a text holding Ctrl-Z or
// ESC, which would end or cancel the text early, for GBK that does not convert, and for a text
// too long for the command: it is refused, never cut.
bool ConvertBody(std::string_view text, int format, std::size_t capacity, std::string& out) {
    if (text.find_first_of("\x1a\x1b") != std::string_view::npos) {
        LogLine("[VeltranaAT] message text of %zu bytes refused: Ctrl-Z or ESC inside",
                text.size());
        return false;
    }
    std::string withEnd(text);
    withEnd += '\x1a';
    std::string buffer(capacity, '\0');
    unsigned long length = capacity;
    if (!SmsConvertText(format, withEnd, reinterpret_cast<unsigned char*>(buffer.data()), length)) {
        LogLine("[VeltranaAT] message text of %zu bytes refused: not convertible in %zu bytes",
                text.size(), capacity);
        return false;
    }
    buffer.resize(length);
    out = std::move(buffer);
    return true;
}

// HCMGS: the number, then the text after the prompt.
int SendOne(std::string_view number, const std::string& body) {
    CCmdInfo info;
    info.AddCmd("HCMGS");
    info.SetCmdAction(AT_ACTION_SET);
    info.AddParam("da", number.data(), static_cast<int>(number.size()));
    info.AddCmd("HCMGS");
    info.SetCmdAction(AT_ACTION_PLAIN);
    info.AddBody("text", body.data(), static_cast<int>(body.size()));
    return CInsideMethod::Call(info).Code(-1, -1);
}

}  // namespace

int GetMessageSpaceStatus(_STATUS_SPACE* space) {
    if (space == nullptr || space->uiSize != DV_SIZE_STATUS_SPACE)
        return 1;
    StorageGuard g(CInsideMethod::StorageLock());
    unsigned used = 0, total = 0;
    if (const int r = CInsideMethod::_DV_GetMemStatus("SM", used, total); r != 0)
        return r;
    space->uiCardTotal = total;
    space->uiCardUsed = used;
    if (const int r = CInsideMethod::_DV_GetMemStatus("ME", used, total); r != 0)
        return r;
    space->uiDeviceTotal = total;
    space->uiDeviceUsed = used;
    return 0;
}

int GetMessageCount(int storage, int status, int* count) {
    if (count == nullptr)
        return 1;
    *count = 0;
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    std::vector<int> indexes;
    if (const int r = CInsideMethod::_DV_GetSmsList(indexes, status); r != 0)
        return r;
    *count = static_cast<int>(indexes.size());
    return 0;
}

int GetMessage(int storage, unsigned from, unsigned to, int max, _MSG* records, int* read) {
    if (read != nullptr)
        *read = 0;
    if (max > 0 && records == nullptr)
        return 1;
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    std::vector<int> listed;
    if (const int r = CInsideMethod::_DV_GetSmsList(listed, 4); r != 0)
        return r;
    std::vector<unsigned> wanted;
    for (const int i : listed) {
        if (i >= 0 && static_cast<unsigned>(i) >= from && static_cast<unsigned>(i) <= to)
            wanted.push_back(static_cast<unsigned>(i));
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    int used = 0, ok = 0;
    for (const unsigned index : wanted) {
        if (used >= max)
            break;
        _MSG& m = records[used++];  // a failed read still takes its record
        m = EmptyRecord(storage);
        if (CInsideMethod::_DV_ReadOnSms(index, m) == 0)
            ++ok;
    }
    if (read != nullptr)
        *read = ok;
    return 0;
}

int GetMessageByMsgID(int storage, int index, _MSG* record) {
    if (record == nullptr || record->uiSize != DV_SIZE_MSG)
        return 1;
    if (index < 0)
        return -1;  // no index the card could hold: not built
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    _MSG m = EmptyRecord(storage);
    const int r = CInsideMethod::_DV_ReadOnSms(static_cast<unsigned>(index), m);
    *record = m;
    return r;
}

int GetSubTypeMessage(int storage, unsigned kind, int read, _MSG* records, unsigned* count) {
    if (storage != DV_MEMORY_DEVICE && storage != DV_MEMORY_CARD)
        return DV_RESULT_BAD_STORAGE;
    // The card's listing status of each kind: all, received unread, received read, stored
    // sent, stored unsent.
    static constexpr int kListStatus[] = {4, 0, 1, 3, 2};
    if (kind >= std::size(kListStatus))
        return DV_RESULT_BAD_KIND;
    if (count != nullptr)
        *count = 0;
    StorageGuard g(CInsideMethod::StorageLock());
    // The storage asked for is the one listed, whatever another caller selected last.
    if (const int r = Select(storage); r != 0)
        return r;
    std::vector<int> listed;
    if (const int r = CInsideMethod::_DV_GetSmsList(listed, kListStatus[kind]); r != 0)
        return r;
    if (records == nullptr || read <= 0) {
        if (count != nullptr)
            *count = static_cast<unsigned>(listed.size());
        return 0;
    }
    // `read`: the records the caller's array holds.
    unsigned n = 0;
    for (const int index : listed) {
        if (static_cast<int>(n) >= read || index < 0)
            break;
        _MSG& m = records[n];
        m = EmptyRecord(storage);
        if (CInsideMethod::_DV_ReadOnSms(static_cast<unsigned>(index), m) != 0)
            break;
        ++n;
    }
    if (count != nullptr)
        *count = n;
    return 0;
}

int SendMessage(int storage, _MSG* record) {
    if (record == nullptr)
        return 1;
    const std::string_view number = Field(record->szNumber, sizeof record->szNumber);
    const std::string_view text = Field(record->szText, sizeof record->szText);
    const int format = SmsTextFormat(text);
    std::string body;
    if (!ConvertBody(text, format, CCmdInfo::kMaxBodyText, body))
        return -1;
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    if (const int r = CInsideMethod::_DV_SetMessageParams(0, 0, format, 0); r != 0)
        return r;
    return SendOne(number, body);
}

int SendLongMessage(int storage, _MSG* record) {
    if (record == nullptr)
        return 1;
    const std::string_view text = Field(record->szText, sizeof record->szText);
    const auto characters = CInsideMethod::SmsCharacters(text);
    if (characters.empty())
        return 1;
    if (characters.size() <= kSingleMessageCharacters)
        return SendMessage(storage, record);

    const std::string_view number = Field(record->szNumber, sizeof record->szNumber);
    const int format = SmsTextFormat(text);
    const int total = CInsideMethod::_DV_GetCountMessage(characters.size());
    ConsoleLine("DV_SendLongMessage...char count:%zu Pk_total:%d", characters.size(), total);
    // Every part is made before the first is sent: a text that cannot go whole is not sent
    // in part.
    std::vector<std::string> parts;
    for (int i = 0; i < total; ++i) {
        const std::size_t first = static_cast<std::size_t>(i) * kPartCharacters;
        const std::size_t last = std::min(first + kPartCharacters, characters.size());
        const char* begin = characters[first].data();
        const char* end = characters[last - 1].data() + characters[last - 1].size();
        std::string converted;
        if (!ConvertBody(std::string_view(begin, static_cast<std::size_t>(end - begin)), format,
                         CCmdInfo::kMaxBodyText - kPartHeader, converted)) {
            return -1;
        }
        std::string part = {'\x05',
                            '\x00',
                            '\x03',
                            static_cast<char>(kPartReference),
                            static_cast<char>(total),
                            static_cast<char>(i + 1)};
        parts.push_back(part + converted);
    }
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    if (const int r = CInsideMethod::_DV_SetMessageParams(0, 0, format, 0); r != 0)
        return r;
    for (const std::string& part : parts) {
        if (SendOne(number, part) != 0)
            return -1;
    }
    return 0;
}

int SetMessage(int storage, int index, _MSG* record) {
    if (record == nullptr)
        return 1;
    const std::string_view number = Field(record->szNumber, sizeof record->szNumber);
    const std::string_view text = Field(record->szText, sizeof record->szText);
    if (number.empty() && text.empty()) {
        StorageGuard g(CInsideMethod::StorageLock());
        if (const int r = Select(storage); r != 0)
            return r;
        return CInsideMethod::_DV_DeleteMessgae(index, 0);
    }
    const int format = SmsTextFormat(text);
    std::string body;
    if (!ConvertBody(text, format, CCmdInfo::kMaxBodyText, body))
        return -1;
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    if (const int r = CInsideMethod::_DV_SetMessageParams(0, 0, format, 0); r != 0)
        return r;
    const std::string stat = std::to_string(record->iStatus), fmt = std::to_string(format);
    CCmdInfo info;
    info.AddCmd("HCMGW");
    info.SetCmdAction(AT_ACTION_SET);
    info.AddParam("da", number.data(), static_cast<int>(number.size()));
    info.AddParam("toda", "0", 1);
    info.AddParam("stat", stat.data(), static_cast<int>(stat.size()));
    info.AddParam("ptr", "0", 1);
    info.AddParam("type", "0", 1);
    info.AddParam("format", fmt.data(), static_cast<int>(fmt.size()));
    info.AddParam("lang", "6", 1);
    info.AddCmd("HCMGW");
    info.SetCmdAction(AT_ACTION_PLAIN);
    info.AddBody("text", body.data(), static_cast<int>(body.size()));
    const CmdCall c = CInsideMethod::Call(info);
    const int code = c.Code(-1, -1);
    if (code == 0)
        record->iIndex = c.result.GetParam("index", 0);
    return code;
}

int SetMessageParam(int storage, int ack, int prt) {
    StorageGuard g(CInsideMethod::StorageLock());
    if (const int r = Select(storage); r != 0)
        return r;
    return CInsideMethod::_DV_SetMessageParams(ack, prt, 6, 0);
}

int SetMessageReport(int mt, int report) {
    return CInsideMethod::_DV_SetMessageReport(mt, report != 0);
}

}  // namespace vat::dv
