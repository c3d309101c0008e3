/*
 * Builds the tree of message categories. Parents own their children through shared pointers and
 * children point back with a plain pointer, which avoids an ownership cycle but is valid only
 * while the parent lives.
 */
#include "LMMessageManagement/LMMMMessageIndexItem.h"

#include <utility>

namespace {
std::shared_ptr<LMMMMessageIndexItem>& currentRoot() {
    static std::shared_ptr<LMMMMessageIndexItem> root;
    return root;
}
}  // namespace

LMMMMessageIndexItem::LMMMMessageIndexItem(QString title, QString subTitle,
                                           LMMMMessageIndexItem* parent)
    : itemTitle(std::move(title)), itemSubTitle(std::move(subTitle)), parent_(parent) {}

std::shared_ptr<LMMMMessageIndexItem> LMMMMessageIndexItem::rootItem() {
    return currentRoot();
}

std::shared_ptr<LMMMMessageIndexItem> LMMMMessageIndexItem::rootItemWithTitle(
    const QString& title) {
    // The former root is released here and survives only if someone else still holds it.
    currentRoot() = std::make_shared<LMMMMessageIndexItem>(title);
    return currentRoot();
}

const LMMMMessageIndexItem::Children& LMMMMessageIndexItem::children() const {
    // One shared empty list, so that a leaf can also return a reference.
    static const Children none;
    return children_ ? *children_ : none;
}

LMMMMessageIndexItem& LMMMMessageIndexItem::addChild(std::shared_ptr<LMMMMessageIndexItem> child) {
    if (!children_)
        children_.emplace();
    // The child must not be null. It is not removed from a former parent's list.
    child->parent_ = this;
    children_->push_back(std::move(child));
    // The reference stays valid when the list grows, because the list stores pointers and the node
    // itself does not move.
    return *children_->back();
}

int LMMMMessageIndexItem::indexOfChild(const LMMMMessageIndexItem* child) const {
    const Children& c = children();
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i].get() == child)
            return static_cast<int>(i);
    return -1;
}
