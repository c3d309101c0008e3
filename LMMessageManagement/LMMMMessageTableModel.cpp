/*
 * Presents a list of message rows as a flat four-column table and leads from row numbers back to
 * the store records behind them. Columns are known by identifier: data() and column() both go
 * through columnIdentifiers. Changes to the rows are wrapped in the reset or remove calls that
 * attached views need to stay in step. A placeholder row counts as a row and, in the record
 * methods, as a null record.
 */
#include "LMMessageManagement/LMMMMessageTableModel.h"

#include <algorithm>

namespace {
const QString& columnTitle(int column) {
    // Same order as columnIdentifiers; a column added to one needs its entry in the other. The
    // index is not checked here, headerData does that.
    static const QString titles[] = {QStringLiteral("时间"), QStringLiteral("内容"),
                                     QStringLiteral("发送者"), QStringLiteral("接收者")};
    return titles[column];
}
}  // namespace

const QStringList& LMMMMessageTableModel::columnIdentifiers() {
    static const QStringList ids{QStringLiteral("date"), QStringLiteral("content"),
                                 QStringLiteral("sender"), QStringLiteral("reciever")};
    return ids;
}

LMMMMessageTableModel::LMMMMessageTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int LMMMMessageTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a table.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LMMMMessageTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columnIdentifiers().size());
}

int LMMMMessageTableModel::column(const QString& identifier) {
    // Gives -1 for an unknown identifier.
    return static_cast<int>(columnIdentifiers().indexOf(identifier));
}

QVariant LMMMMessageTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const LMMMMessageModel& m = rows_[static_cast<std::size_t>(index.row())].message;
    // value() gives an empty text for a column out of range, which then matches none of the
    // identifiers.
    const QString& id = columnIdentifiers().value(index.column());
    QString text;
    if (id == u"date")
        text = m.messageDate;
    else if (id == u"content")
        text = m.messageContent;
    else if (id == u"sender")
        text = m.messageSender;
    else if (id == u"reciever")
        text = m.messageReciever;
    // Only the content column has a tooltip, with the same full text as the cell.
    if (role == Qt::ToolTipRole && id != u"content")
        return {};
    return text;
}

QVariant LMMMMessageTableModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
    // Vertical headers and sections out of range are left to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == kIdentifierRole)
        return columnIdentifiers().at(section);
    if (role == Qt::DisplayRole)
        return columnTitle(section);
    return {};
}

void LMMMMessageTableModel::setRows(std::vector<LMMMRow> rows) {
    // Views drop their indexes and selection on a reset, so row numbers kept from before no longer
    // apply.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void LMMMMessageTableModel::clear() {
    setRows({});
}

// Copies of the texts in row order, the placeholder row's included.
std::vector<LMMMMessageModel> LMMMMessageTableModel::messages() const {
    std::vector<LMMMMessageModel> out;
    out.reserve(rows_.size());
    for (const LMMMRow& r : rows_)
        out.push_back(r.message);
    return out;
}

void LMMMMessageTableModel::removeRowsAt(std::vector<int> indexes) {
    std::sort(indexes.begin(), indexes.end());
    // Duplicates must go: with {2, 2} the second pass would remove the row that had moved up into
    // place 2. For {3, 1, 3} on five rows, 3 goes first and then 1, which leaves the former rows
    // 0, 2 and 4.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    // From the last, so the earlier indexes stay valid.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        const int i = *it;
        if (i < 0 || i >= rowCount())
            continue;
        // One announcement per row, since the indexes need not be adjacent.
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
}

LMMMMessageTableModel::RecordList LMMMMessageTableModel::recordsBehind(
    const std::vector<int>& indexes) const {
    RecordList out;
    for (const int i : indexes) {
        if (i < 0 || i >= rowCount())
            continue;
        const LMMMRow& r = rows_[static_cast<std::size_t>(i)];
        // A placeholder adds a null entry, while a row with neither record nor placeholder mark,
        // such as a card message, adds none. For an SMS, a card message and a placeholder the
        // result is the SMS record and null, so its positions need not match the indexes asked
        // for, and callers must expect null.
        if (r.record || r.placeholder)
            out.push_back(r.record);
    }
    return out;
}

LMMMMessageTableModel::RecordList LMMMMessageTableModel::records() const {
    std::vector<int> all(rows_.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    return recordsBehind(all);
}

int LMMMMessageTableModel::recordCount() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const LMMMRow& r) {
        // The same condition as in recordsBehind, so the count equals the size of records()
        // without building the list; a table with just the placeholder gives 1.
        return r.record != nullptr || r.placeholder;
    }));
}
