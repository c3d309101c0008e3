// Fuzz target: an engine SMS record (the card's number, text and time) made into the SMS
// dictionary; the seeds hold both text formats.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LMCdmaMgr/SmsText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _MSG msg;
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(&msg, data, size < sizeof msg ? size : sizeof msg);
    const QVariantMap sms = lmcdma::smsDictionary(msg);
    if (sms.value("Content").toString().size() > 2048)
        __builtin_trap();
    if (sms.value("PhoneNum").toString().size() > 64)
        __builtin_trap();
    return 0;
}
