#pragma once
// The category outline as a model: one top-level item, the root, and below each node its
// children. Nodes are shown by title ("没有数据" for a missing one). The root is made on the
// first request for the top level (by the given factory). Main thread.
//
// LMMMOutlineSelection keeps the outline's selection to what its delegate allows: a user's
// selection is asked for node by node (shouldSelect), and a user cannot clear it; selections
// made by the code go through under programmatic().
#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <functional>
#include <memory>

#include "LMMessageManagement/LMMMMessageIndexItem.h"

class LMMMOutlineModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    using Item = LMMMMessageIndexItem;
    using RootFactory = std::function<std::shared_ptr<Item>()>;

    explicit LMMMOutlineModel(RootFactory makeRoot, QObject* parent = nullptr);

    // The root, made now when there is none yet.
    const std::shared_ptr<Item>& root() const;
    bool hasRoot() const { return root_ != nullptr; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

    Item* item(const QModelIndex& index) const;
    QModelIndex indexOf(const Item* item) const;
    // The shown texts again (the outline's structure never changes).
    void reload();

  private:
    RootFactory makeRoot_;
    mutable std::shared_ptr<Item> root_;
};

class LMMMOutlineSelection : public QItemSelectionModel {
    Q_OBJECT
  public:
    using ShouldSelect = std::function<bool(LMMMMessageIndexItem*)>;
    LMMMOutlineSelection(LMMMOutlineModel* model, ShouldSelect shouldSelect,
                         QObject* parent = nullptr);

    void select(const QItemSelection& selection, SelectionFlags command) override;
    using QItemSelectionModel::select;

    // Runs `fn` with the filter off (selections the code makes).
    void programmatic(const std::function<void()>& fn);

  private:
    LMMMOutlineModel* outline_;
    ShouldSelect shouldSelect_;
    int programmatic_ = 0;
};
