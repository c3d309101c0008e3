// Fuzz target: the message backup reader and the record models. A record read into a model must
// come back unchanged through the backup writer and the reader again.
#include <cstddef>
#include <cstdint>

#include "LMDataMgr/messagefiles/MessageModels.h"

using namespace lumora::messagefiles;

namespace {

// Reads a record into one model, writes that model out, reads the text into a second model and
// compares the two field by field. `read` is a pointer to the model's own setter, which lets one
// template serve all three kinds.
template <class Model, class Read>
void roundTrip(const QString& record, Read read) {
    Model m;
    // A record the setter refuses is acceptable input, not a failure.
    if (!(m.*read)(record))
        return;
    Model again;
    // The sizes are compared before the loop, which indexes both lists by the first one's count.
    if (!(again.*read)(m.convertToStringForDBFile()) || again.fields().size() != m.fields().size())
        __builtin_trap();
    for (std::size_t i = 0; i < m.fields().size(); ++i) {
        // Dereferenced so that values are compared; the two models' pointers would differ.
        if (*again.fields()[i] != *m.fields()[i])
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto content =
        readBackup(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!content)
        return 0;
    for (const QString& r : content->records) {
        switch (content->kind) {
            case MessageKind::Sms:
                roundTrip<SmsRecordModel>(r, &SmsRecordModel::setSmsRecordModelWithString);
                break;
            case MessageKind::System:
                roundTrip<SystemMessageModel>(r,
                                              &SystemMessageModel::setSystemMessageModelWithString);
                break;
            case MessageKind::Pakage:
                roundTrip<PakageMessageModel>(r,
                                              &PakageMessageModel::setPakageMessageModelWithString);
                break;
        }
    }
    // Written with an empty record list, since the loop above has covered the records; this pass
    // checks kind and account, the latter for Sms alone.
    const QByteArray again = encodeBackup(backupPayload(content->kind, content->account, {}));
    const auto reread = readBackup(again);
    if (!reread || reread->kind != content->kind ||
        (content->kind == MessageKind::Sms && reread->account != content->account))
        __builtin_trap();
    return 0;
}
