/*
 * Presents a tree of index items to Qt views and filters what may be selected in it. Each model
 * index carries a raw pointer to its item, and the shared root held by the model keeps those items
 * alive. Rows are worked out from an item's place among its parent's children, so nothing has to
 * be kept in step with the tree. The selection class asks its callback about each wanted item
 * before the base class changes anything.
 */
#include "LMMessageManagement/LMMMOutlineModel.h"

LMMMOutlineModel::LMMMOutlineModel(RootFactory makeRoot, QObject* parent)
    : QAbstractItemModel(parent), makeRoot_(std::move(makeRoot)) {}

// Const callers such as rowCount() can trigger the making, hence the mutable member. Without a
// factory the result stays null and the model is empty.
const std::shared_ptr<LMMMOutlineModel::Item>& LMMMOutlineModel::root() const {
    if (!root_ && makeRoot_)
        root_ = makeRoot_();
    return root_;
}

LMMMOutlineModel::Item* LMMMOutlineModel::item(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : nullptr;
}

// The top level has the single position (0, 0). Below it, a row past the last child gives an
// invalid index.
QModelIndex LMMMOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid()) {
        if (row != 0 || !root())
            return {};
        return createIndex(0, 0, root().get());
    }
    const Item* p = item(parent);
    if (!p || row >= static_cast<int>(p->children().size()))
        return {};
    return createIndex(row, 0, p->children()[static_cast<std::size_t>(row)].get());
}

// The root has no parent to ask for its row, so its index is fixed at (0, 0). For a deeper node
// the row is the parent's place below the grandparent.
QModelIndex LMMMOutlineModel::parent(const QModelIndex& child) const {
    const Item* c = item(child);
    if (!c || !c->parent())
        return {};
    const Item* p = c->parent();
    if (!p->parent())
        return createIndex(0, 0, const_cast<Item*>(p));
    return createIndex(p->parent()->indexOfChild(p), 0, const_cast<Item*>(p));
}

int LMMMOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return root() ? 1 : 0;
    const Item* p = item(parent);
    return p ? static_cast<int>(p->children().size()) : 0;
}

int LMMMOutlineModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool LMMMOutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return rowCount() > 0;
    const Item* p = item(parent);
    return p && !p->isLeafNode();
}

QVariant LMMMOutlineModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    const Item* i = item(index);
    return i ? i->itemTitle : QStringLiteral("没有数据");
}

// The reverse of item(). A parentless item that is not this model's root, or one its parent does
// not list, gives an invalid index.
QModelIndex LMMMOutlineModel::indexOf(const Item* it) const {
    if (!it)
        return {};
    if (!it->parent())
        return it == root().get() ? createIndex(0, 0, const_cast<Item*>(it)) : QModelIndex();
    const int row = it->parent()->indexOfChild(it);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<Item*>(it));
}

// Announces changed data node by node instead of resetting the model, so views keep their
// expansion and selection.
void LMMMOutlineModel::reload() {
    if (!root())
        return;
    std::function<void(const Item&)> touch = [&](const Item& node) {
        const QModelIndex i = indexOf(&node);
        emit dataChanged(i, i, {Qt::DisplayRole});
        for (const auto& c : node.children())
            touch(*c);
    };
    touch(*root());
}

LMMMOutlineSelection::LMMMOutlineSelection(LMMMOutlineModel* model, ShouldSelect shouldSelect,
                                           QObject* parent)
    : QItemSelectionModel(model, parent), outline_(model), shouldSelect_(std::move(shouldSelect)) {}

// A counter instead of a flag, so a nested call does not switch the filter back on before the
// outer one ends.
void LMMMOutlineSelection::programmatic(const std::function<void()>& fn) {
    ++programmatic_;
    fn();
    --programmatic_;
}

// All or nothing: one refused node drops the whole request. The callback runs before the selection
// changes, and without a callback a user's selection is refused.
void LMMMOutlineSelection::select(const QItemSelection& selection, SelectionFlags command) {
    if (programmatic_ > 0) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    const QModelIndexList wanted = selection.indexes();
    // A user's click beside the nodes would clear the selection: the selected node stays.
    if (wanted.isEmpty() || command.testFlag(Deselect) || command.testFlag(Toggle))
        return;
    for (const QModelIndex& i : wanted) {
        if (!shouldSelect_ || !shouldSelect_(outline_->item(i)))
            return;
    }
    QItemSelectionModel::select(selection, command);
}
