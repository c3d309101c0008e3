#pragma once
// A node of the message category outline. A node without a child list is a leaf (not
// expandable, no children). The class keeps one current root: the newest made by
// rootItemWithTitle().
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "LMMessageManagement/LMMMMessageModel.h"

class LMMMMessageIndexItem {
  public:
    using Children = std::vector<std::shared_ptr<LMMMMessageIndexItem>>;

    explicit LMMMMessageIndexItem(QString title, QString subTitle = {},
                                  LMMMMessageIndexItem* parent = nullptr);

    // The current root, or null before the first rootItemWithTitle().
    static std::shared_ptr<LMMMMessageIndexItem> rootItem();
    // A new node with that title, no subtitle and no parent, made the current root.
    static std::shared_ptr<LMMMMessageIndexItem> rootItemWithTitle(const QString& title);

    QString itemTitle;
    QString itemSubTitle;
    // The rows shown while this node is selected.
    std::vector<LMMMMessageModel> contentsArray;

    LMMMMessageIndexItem* parent() const { return parent_; }
    bool isLeafNode() const { return !children_.has_value(); }
    // No children for a leaf.
    const Children& children() const;
    // Appends a child (this node stops being a leaf) and makes this node its parent.
    LMMMMessageIndexItem& addChild(std::shared_ptr<LMMMMessageIndexItem> child);
    // The index of `child` among the children; -1 when it is none of them.
    int indexOfChild(const LMMMMessageIndexItem* child) const;

  private:
    LMMMMessageIndexItem* parent_;
    std::optional<Children> children_;
};
