#pragma once
// The row model of the message table and of the search results: the rows and what stands
// behind each (LMMMRow), in the order given (the store's order; no sorting here). Columns by
// identifier: "date", "content", "sender", "reciever" (the message table hides the last).
// Main thread.
#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "LMMessageManagement/LMMMDataTransformer.h"

class LMMMMessageTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using RecordList = LMMMDataTransformer::RecordList;
    // headerData(section, Horizontal, kIdentifierRole) gives the column's identifier.
    static constexpr int kIdentifierRole = Qt::UserRole + 1;

    static const QStringList& columnIdentifiers();

    explicit LMMMMessageTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The column of an identifier; -1 for an unknown one.
    static int column(const QString& identifier);

    void setRows(std::vector<LMMMRow> rows);
    void clear();
    const std::vector<LMMMRow>& rows() const { return rows_; }
    const LMMMRow& row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
    std::vector<LMMMMessageModel> messages() const;
    // Removes the rows at these indexes (any order; out-of-range ones are ignored).
    void removeRowsAt(std::vector<int> indexes);

    // The records behind rows, row for row: a row's record, nothing (null) for the
    // placeholder; card-message rows stand for no record and are left out.
    RecordList recordsBehind(const std::vector<int>& indexes) const;
    RecordList records() const;
    // How many rows stand for a record (the placeholder included).
    int recordCount() const;

  private:
    std::vector<LMMMRow> rows_;
};
