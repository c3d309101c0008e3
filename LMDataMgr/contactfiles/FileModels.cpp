/*
 * Turns contacts into rows of column texts and back, for three CSV layouts and one vCard layout.
 * Values sit in one list whose positions match the layout's columns, and a table per layout maps
 * each position to a Contact attribute, so one pair of loops serves all layouts. On import, a
 * model is filled from a record or card, then converted into a new or revived contact, or kept
 * aside and later written over an existing one. On export, one model is refilled for each contact.
 * Nothing here saves the store; that is left to the caller.
 */
#include "LMDataMgr/contactfiles/FileModels.h"

#include <array>
#include <vector>

#include "LMDataMgr/Console.h"
#include "LMDataMgr/ContactRecords.h"
#include "LMDataMgr/LMContactDataMgr.h"

using namespace lumora::contactfiles;

namespace {

// The Contact attribute index of each column of a layout, -1 for columns that carry none.
const std::vector<int>& attributeIndexes(const Layout& l) {
    // Built once, on first use, and shared by all models. The slot is the type's number minus
    // 1100, so 1103 (vCard) reads slot 3; a new layout needs the next number and a larger array.
    static const auto tables = [] {
        std::array<std::vector<int>, 4> out;
        for (int t = 0; t < 4; ++t) {
            const Layout& lay = lumora::contactfiles::layout(FileType(1100 + t));
            for (const Column& col : lay.columns)
                out[t].push_back(col.attribute
                                     ? Contact::entity().indexOf(QString::fromLatin1(col.attribute))
                                     : -1);
        }
        return out;
    }();
    return tables[int(l.type) - 1100];
}

}  // namespace

// The list starts with one null text per column, which lets the other methods index it unchecked.
// layout_ has to stay declared before values_, since its column count sizes the list.
FileModel::FileModel(FileType type)
    : layout_(&lumora::contactfiles::layout(type)), values_(qsizetype(layout_->columns.size())) {}

QString FileModel::value(QStringView property) const {
    const int c = columnOfProperty(*layout_, property);
    return c < 0 ? QString() : values_[c];
}

// A property the layout lacks is ignored without a signal to the caller.
void FileModel::setValue(QStringView property, const QString& value) {
    const int c = columnOfProperty(*layout_, property);
    if (c >= 0)
        values_[c] = value;
}

bool FileModel::setFromRecord(const CsvRecord& record) {
    auto values = readCsvRow(*layout_, record);
    if (!values)
        return false;
    // Replaced only after the row was read, so a refused record leaves the earlier values in
    // place.
    values_ = std::move(*values);
    return true;
}

bool FileModel::setFromLine(QStringView line) {
    if (line.isEmpty())
        return false;
    // Only the first record counts; further ones in the text are dropped.
    const auto records = splitCsvRecords(line);
    return !records.empty() && setFromRecord(records.front());
}

bool FileModel::setFromContact(const std::shared_ptr<Contact>& contact) {
    if (!contact)
        return false;
    const auto& indexes = attributeIndexes(*layout_);
    // Columns without an attribute are emptied too, so a model reused for the next contact carries
    // nothing over from the last.
    for (std::size_t c = 0; c < indexes.size(); ++c)
        values_[qsizetype(c)] = indexes[c] >= 0 ? contact->value(indexes[c]).toString() : QString();
    return true;
}

// Empty values are written as well: a blank column clears what the contact had in that attribute.
void FileModel::writeInto(Contact& contact, bool overwriting) const {
    const auto& indexes = attributeIndexes(*layout_);
    for (std::size_t c = 0; c < indexes.size(); ++c) {
        if (indexes[c] < 0)
            continue;
        // Applies to overwriting only; a card that makes or revives a contact does write
        // Constellation.
        if (overwriting && layout_->type == FileType::VCard &&
            indexes[c] == Contact::Attr::Constellation)
            continue;
        contact.setValue(indexes[c], values_[qsizetype(c)]);
    }
}

std::shared_ptr<Contact> FileModel::convertToContactModel(std::shared_ptr<Contact> contact,
                                                          LMContactDataMgr& store) const {
    if (!contact)
        contact = LMContactDataMgr::newContact(store);
    if (!contact)
        return nullptr;
    writeInto(*contact, false);
    // Set after the columns, so it wins over anything they wrote. DeletedDay is untouched here;
    // the import clears it when it revives a contact.
    contact->setDeleted(QStringLiteral("0"));
    return contact;
}

// The two-argument call is virtual, so a card still goes through its own override.
std::shared_ptr<Contact> FileModel::convertToContactModel(std::shared_ptr<Contact> contact) const {
    return convertToContactModel(std::move(contact), LMContactDataMgr::defaultContactDataMgr());
}

// Deleted gets no special handling here; overwriteContactPerson resets it before calling.
void FileModel::overwrite(Contact& contact) const {
    writeInto(contact, true);
}

FileModleCSV::FileModleCSV() : FileModel(FileType::GenericCsv) {}
QString FileModleCSV::getCSVString() const {
    return joinCsvRow(*layout_, values_);
}

FileModleCSVForFoxmail::FileModleCSVForFoxmail() : FileModel(FileType::FoxmailCsv) {}
QString FileModleCSVForFoxmail::getCSVStringOfFoxmailFormat() const {
    return joinCsvRow(*layout_, values_);
}

FileModleCSVForOutlook::FileModleCSVForOutlook() : FileModel(FileType::OutlookCsv) {}
QString FileModleCSVForOutlook::getCSVStringOfOutlookFormat() const {
    return joinCsvRow(*layout_, values_);
}

FileModlevCard::FileModlevCard() : FileModel(FileType::VCard) {}

bool FileModlevCard::setVcardModelWithString(QStringView cardText) {
    if (cardText.isEmpty())
        return false;
    values_ = readVCard(cardText);
    const int total = int(values_.size());
    int found = 0;
    // The card's lines go to the console in one write: an import of thousands of cards would
    // otherwise spend more time in writes than in reading them.
    QString lines;
    for (int i = 0; i < total; ++i) {
        if (values_[i].isEmpty())
            continue;
        // Counts filled values, while i + 1 is the column's position: with columns 1 and 5 of 20
        // filled, the lines start "value(1/20)__1:" and "value(5/20)__2:".
        ++found;
        if (!lines.isEmpty())
            lines += u'\n';
        lines += QLatin1String("value(");
        lines += QString::number(i + 1);
        lines += u'/';
        lines += QString::number(total);
        lines += QLatin1String(")__");
        lines += QString::number(found);
        lines += u':';
        lines += values_[i];
    }
    if (!lines.isEmpty())
        lumora::consoleLine(lines);
    // True even when no value was found; such a card has an empty key number, which the import
    // then skips.
    return true;
}

QString FileModlevCard::getVcardString() const {
    return writeVCard(values_);
}

std::shared_ptr<Contact> FileModlevCard::convertToContactModel(std::shared_ptr<Contact> contact,
                                                               LMContactDataMgr& store) const {
    contact = FileModel::convertToContactModel(std::move(contact), store);
    // Logged after the conversion, so the line shows the values now in the contact. The four texts
    // go through one arg call, so a "%2" inside a name is not taken for a placeholder.
    if (contact)
        lumora::consoleLine(QStringLiteral("Convert ->name:%1 ->phone:%2 ->group:%3 ->deleted:%4")
                                .arg(contact->ContactName(), contact->Mobile(),
                                     contact->ContactGroups(), contact->Deleted()));
    return contact;
}

std::unique_ptr<FileModel> makeFileModel(FileType type) {
    switch (type) {
        case FileType::GenericCsv:
            return std::make_unique<FileModleCSV>();
        case FileType::FoxmailCsv:
            return std::make_unique<FileModleCSVForFoxmail>();
        case FileType::OutlookCsv:
            return std::make_unique<FileModleCSVForOutlook>();
        case FileType::VCard:
            return std::make_unique<FileModlevCard>();
    }
    // Reached only by a number cast to FileType that is none of the four. Callers use the result
    // unchecked, so numbers from outside go through fileTypeFromNumber first.
    return nullptr;
}
