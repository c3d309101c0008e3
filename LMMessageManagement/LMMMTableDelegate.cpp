/*
 * Drives the message window's outline and table and fills the table according to the current view
 * and the selected node. Package and system rows are read from the store at once; card rows are
 * requested by notification and arrive in a reply, perhaps while the request is still being
 * posted. State such as the selected item, the view index and the pending deletion is therefore
 * set before a post. Stored messages are deleted through their records, card messages by id in a
 * request and an answer. Card reports arrive on another thread and are handed to the main thread
 * before any state is touched.
 */
#include "LMMessageManagement/LMMMTableDelegate.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <utility>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMOutlineModel.h"
#include "LMMessageManagement/LMMMWindowController.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"

using lumora::Notification;
using lumora::ui::Alert;
using lumora::ui::Prompter;

namespace {

// The alerts list "取消" first and "确定" second, so confirming returns the first button's code plus
// one.
constexpr int kConfirmButton = lumora::ui::kAlertFirstButtonReturn + 1;  // "确定"

// Rows of the card's messages, newest first (the card's list has no order of its own), then
// by their id as a number.
std::vector<LMMMMessageModel> cardRows(const QStringList& keys, const QVariantMap& messages) {
    // Each message dictionary is read through the key list, so entries whose key is not listed are
    // dropped, and a listed key that the dictionary lacks is set from an invalid QVariant.
    std::vector<LMMMMessageModel> rows;
    rows.reserve(static_cast<std::size_t>(messages.size()));
    for (auto it = messages.constBegin(); it != messages.constEnd(); ++it) {
        const QVariantMap sms = it.value().toMap();
        LMMMMessageModel row;
        for (const QString& key : keys)
            row.setValueForKey(key, sms.value(key));
        rows.push_back(std::move(row));
    }
    // Ids are compared as numbers so that "9" comes before "10" among equal dates; as text it
    // would be the other way round. Ids that are not numbers count as 0 and, being equal, keep the
    // order of the map.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.messageDate != b.messageDate)
            return a.messageDate > b.messageDate;
        return a.messageId.toLongLong() < b.messageId.toLongLong();
    });
    return rows;
}

// Card rows carry no record and are not placeholders. removeCardRow recognises them by this pair,
// and deleteMessage finds no record to remove in them.
std::vector<LMMMRow> asRows(const std::vector<LMMMMessageModel>& messages) {
    std::vector<LMMMRow> rows;
    rows.reserve(messages.size());
    for (const auto& m : messages)
        rows.push_back(LMMMRow{m, nullptr, false});
    return rows;
}

}  // namespace

const QString& LMMMTableDelegate::rootTitle() {
    static const QString t = QStringLiteral("短信");
    return t;
}

const QString& LMMMTableDelegate::cardNodeTitle() {
    static const QString t = QStringLiteral("上网卡");
    return t;
}

LMMMTableDelegate::LMMMTableDelegate(std::shared_ptr<const LMMMContext> context, Outlets outlets,
                                     LMMMWindowController* window, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      outlets_(outlets),
      window_(window),
      currentUser_(context_->user()) {
    tableModel_ = new LMMMMessageTableModel(this);
    // The factory runs when the outline first asks for its top level, not here. Until then
    // rootItem() and cardNode() return null.
    outlineModel_ = new LMMMOutlineModel(
        [] {
            auto root = Item::rootItemWithTitle(rootTitle());
            root->addChild(std::make_shared<Item>(cardNodeTitle()));
            return root;
        },
        this);
    outlineSelection_ = new LMMMOutlineSelection(
        outlineModel_, [this](Item* item) { return shouldSelectItem(item); }, this);

    if (QTreeView* outline = outlets_.messageIndexTable) {
        // The model comes first: setModel installs a selection model of its own, which the
        // filtering one then replaces.
        outline->setModel(outlineModel_);
        outline->setSelectionModel(outlineSelection_);
        connect(outlineSelection_, &QItemSelectionModel::selectionChanged, this,
                [this] { outlineSelectionChanged(); });
    }
    if (QTableView* table = outlets_.resultTable) {
        // Hiding and sizing columns and connecting to selectionModel() all need the model in
        // place, because the header sections and the selection model come with it.
        table->setModel(tableModel_);
        table->setColumnHidden(LMMMMessageTableModel::column(QStringLiteral("reciever")), true);
        QHeaderView* header = table->horizontalHeader();
        header->setSectionResizeMode(LMMMMessageTableModel::column(QStringLiteral("content")),
                                     QHeaderView::Stretch);
        table->setColumnWidth(LMMMMessageTableModel::column(QStringLiteral("date")), 150);
        table->setColumnWidth(LMMMMessageTableModel::column(QStringLiteral("sender")), 130);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { tableSelectionChanged(); });
    }
    if (outlets_.progressIndicator)
        outlets_.progressIndicator->hide();
    if (outlets_.deleteMessageBn)
        outlets_.deleteMessageBn->setEnabled(false);

    lumora::NotificationCenter& c = center();
    // Registers a member function under this object as observer, so a single removeObserver(this)
    // ends all six registrations.
    auto observe = [&](const char* name, void (LMMMTableDelegate::*fn)(const Notification&)) {
        c.addObserver(this, QString::fromLatin1(name), {},
                      [this, fn](const Notification& n) { (this->*fn)(n); });
    };
    observe(lmmm::kDeleteFailed, &LMMMTableDelegate::deletedUimMessage);
    observe(lmmm::kDeleteSuccess, &LMMMTableDelegate::deletedUimMessage);
    observe(lmmm::kDeleteMessage, &LMMMTableDelegate::deletedUimMessage);
    observe(lmmm::kReturnUimMessage, &LMMMTableDelegate::transUimMessages);
    observe(lmmm::kDeviceRecvMsg, &LMMMTableDelegate::receiveNewMessage);
    observe(lmmm::kRefreshTableView, &LMMMTableDelegate::refreshMessageTable);
    observing_ = true;
}

LMMMTableDelegate::~LMMMTableDelegate() {
    // Returns once no delivery to this object runs on another thread (the card's report
    // thread); work it handed to the main thread is dropped with this object.
    stopObserving();
}

// The flag is cleared before the removal, so main-thread work already queued by receiveNewMessage
// finds it false and returns. A second call does nothing.
void LMMMTableDelegate::stopObserving() {
    if (!observing_)
        return;
    observing_ = false;
    center().removeObserver(this);
}

lumora::NotificationCenter& LMMMTableDelegate::center() const {
    return context_->notificationCenter();
}

// The Busy guard lives for the whole post. Observers run inside the post, so they run while the
// guard is held, replies to a card request included when they come at once.
void LMMMTableDelegate::post(const char* name, const lumora::NotificationObject& object) {
    LMMMWindowController::Busy busy(window_);
    center().post(QString::fromLatin1(name), object);
}

void LMMMTableDelegate::startSpinner() {
    if (outlets_.progressIndicator)
        outlets_.progressIndicator->show();
}

void LMMMTableDelegate::stopSpinner() {
    if (outlets_.progressIndicator)
        outlets_.progressIndicator->hide();
}

// ---- outline ----

LMMMMessageIndexItem* LMMMTableDelegate::rootItem() const {
    return outlineModel_->hasRoot() ? outlineModel_->root().get() : nullptr;
}

// Found by title among the root's direct children; null while the tree has not been made.
LMMMMessageIndexItem* LMMMTableDelegate::cardNode() const {
    const Item* root = rootItem();
    if (!root)
        return nullptr;
    for (const auto& child : root->children())
        if (child->itemTitle == cardNodeTitle())
            return child.get();
    return nullptr;
}

// The test for a selected item matters: without it, no selection and no tree yet would compare
// null with null and count as the card being shown.
bool LMMMTableDelegate::isCardNodeShown() const {
    return currentViewIndex_ == LMMMWindowController::kViewSms && currentSelectedItem_ &&
           currentSelectedItem_ == cardNode();
}

// Called by the selection filter before Qt changes the selection, and it does more than answer: it
// records the item and asks for the card's messages. The root is refused, and so is any item
// outside the SMS view. Picking the same item again is allowed but sends no second request.
bool LMMMTableDelegate::shouldSelectItem(Item* item) {
    if (!item || item == rootItem())
        return false;
    if (currentViewIndex_ != LMMMWindowController::kViewSms)
        return false;
    if (item == currentSelectedItem_)
        return true;
    // Recorded before the request below, because a reply inside the post checks which item is
    // selected.
    currentSelectedItem_ = item;
    selectedItemTitle_ = item->itemTitle;
    selectedItemSubTitle_ = item->itemSubTitle;
    updateSelectionMode();
    if (item == cardNode()) {
        // Started before the post: a reply inside it stops the spinner, and starting it afterwards
        // would leave it running.
        startSpinner();
        // The rows come with the reply, inside this post or later.
        post(lmmm::kGetUimMessage);
    }
    return true;
}

// Goes through the filter like a user's click, so shouldSelectItem records the item and may
// request the card's messages.
void LMMMTableDelegate::selectOutlineItem(Item* item) {
    const QModelIndex index = outlineModel_->indexOf(item);
    if (index.isValid())
        outlineSelection_->select(index, QItemSelectionModel::ClearAndSelect);
}

void LMMMTableDelegate::expandRoot() {
    if (outlets_.messageIndexTable && rootItem())
        outlets_.messageIndexTable->expandAll();
}

// The root is requested first because expandRoot() does nothing until the tree exists.
void LMMMTableDelegate::selectFirstRowIfNone() {
    (void)outlineModel_->root();
    if (currentSelectedItem_)
        return;
    // Selecting the root row only expands it: the root is never left selected.
    expandRoot();
}

void LMMMTableDelegate::reloadOutline() {
    outlineModel_->reload();
}

// A selected root is cleared again at once. That has to run under programmatic(), since the filter
// ignores a request that would empty the selection. Clearing signals a change and enters this
// method once more with nothing selected, which disables the delete button.
void LMMMTableDelegate::outlineSelectionChanged() {
    const QModelIndexList selected = outlineSelection_->selectedIndexes();
    for (const QModelIndex& i : selected) {
        Item* item = outlineModel_->item(i);
        if (item && !item->isLeafNode() && outlets_.messageIndexTable)
            outlets_.messageIndexTable->expand(i);
        if (item == rootItem()) {
            outlineSelection_->programmatic([&] { outlineSelection_->clearSelection(); });
            return;
        }
    }
    if (outlets_.deleteMessageBn)
        outlets_.deleteMessageBn->setEnabled(false);
}

// ---- table ----

std::vector<int> LMMMTableDelegate::selectedRows() const {
    std::vector<int> rows;
    if (!outlets_.resultTable || !outlets_.resultTable->selectionModel())
        return rows;
    // Sorted because Qt promises no order; askCardDeletion relies on the last entry being the
    // lowest row on screen.
    for (const QModelIndex& i : outlets_.resultTable->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LMMMTableDelegate::tableSelectionChanged() {
    if (outlets_.deleteMessageBn)
        outlets_.deleteMessageBn->setEnabled(!selectedRows().empty());
}

void LMMMTableDelegate::clearTableSelection() {
    if (outlets_.resultTable && outlets_.resultTable->selectionModel())
        outlets_.resultTable->clearSelection();
    if (outlets_.deleteMessageBn)
        outlets_.deleteMessageBn->setEnabled(false);
}

void LMMMTableDelegate::updateSelectionMode() {
    QTableView* table = outlets_.resultTable;
    if (!table)
        return;
    // A card message is deleted by its id, one per request: while the card's messages are
    // shown the table selects one row at a time.
    const auto mode = isCardNodeShown() ? QAbstractItemView::SingleSelection
                                        : QAbstractItemView::ExtendedSelection;
    if (table->selectionMode() == mode)
        return;
    // Changing the mode does not trim an existing selection, so several selected rows are cleared
    // first. A single selected row is kept.
    if (mode == QAbstractItemView::SingleSelection && selectedRows().size() > 1)
        clearTableSelection();
    table->setSelectionMode(mode);
}

LMMMTableDelegate::RecordList LMMMTableDelegate::currentMessages() const {
    return tableModel_->records();
}

// Copied element by element because the store returns pointers to SMS while the result holds
// pointers to records. No list from the store gives an empty result.
LMMMTableDelegate::RecordList LMMMTableDelegate::allMessagesOfCurrentUser() const {
    RecordList out;
    if (auto all = context_->messageStore().getSmsRecordsByMobile(
            QString(), 0, LMSmsDataMgr::kAnyReadState, true))
        out.assign(all->begin(), all->end());
    return out;
}

// The record list is local, so observers may use the pointer during the post and must copy what
// they want to keep.
void LMMMTableDelegate::showListing(bool systemMessages) {
    RecordList records;
    tableModel_->setRows(
        LMMMDataTransformer::messagesPackage(context_->messageStore(), systemMessages, &records));
    center().post(QString::fromLatin1(lmmm::kCurrentMessage), &records);
}

// Switches the table to another view; asking for the current view again changes nothing.
void LMMMTableDelegate::selectView(qint64 viewIndex) {
    if (viewIndex == currentViewIndex_)
        return;
    // Set before anything else, because the selection mode and the refresh posted below both
    // depend on the new view.
    currentViewIndex_ = viewIndex;
    updateSelectionMode();
    // Search results have a table of their own, so this table keeps its rows while that view is
    // open.
    if (viewIndex == LMMMWindowController::kViewSearch)
        return;

    // Emptied first, so the SMS view does not start with package or system rows when no node is
    // selected or the card's reply is still to come.
    tableModel_->clear();
    if (viewIndex == LMMMWindowController::kViewPackage ||
        viewIndex == LMMMWindowController::kViewSystem) {
        showListing(viewIndex == LMMMWindowController::kViewSystem);
    } else if (viewIndex == LMMMWindowController::kViewSms && currentSelectedItem_) {
        // This object observes the notification too: refreshMessageTable runs inside the post and,
        // with the card node selected, requests the card's messages.
        post(lmmm::kRefreshTableView);
        reloadOutline();
        expandRoot();
    }
    reloadOutline();
    if (!selectedRows().empty())
        clearTableSelection();
    if (!currentSelectedItem_)
        selectFirstRowIfNone();
}

// Empties the table and fills it again for the current view. With the card node shown the rows
// come later through transUimMessages; in the SMS view without a selected node the outline is
// expanded and the table stays empty.
void LMMMTableDelegate::refreshMessageTable(const Notification&) {
    if (!observing_)
        return;
    tableModel_->clear();
    if (isCardNodeShown()) {
        startSpinner();
        post(lmmm::kGetUimMessage);
        return;
    }
    if (currentViewIndex_ == LMMMWindowController::kViewPackage) {
        showListing(false);
    } else if (currentViewIndex_ == LMMMWindowController::kViewSystem) {
        showListing(true);
    } else if (currentViewIndex_ == LMMMWindowController::kViewSms && !currentSelectedItem_) {
        reloadOutline();
        expandRoot();
        selectFirstRowIfNone();
    }
}

void LMMMTableDelegate::receiveNewMessage(const Notification&) {
    // On the card's report thread: the window's work runs on the main thread, after the UIM
    // manager's own hand-over of the same report (one queue, in order).
    lumora::runOnMain(this, [this] {
        // Observing may have ended between the report and this call, so it is checked again here
        // on the main thread.
        if (!observing_)
            return;
        // The request goes out whatever the view, so the card node's list is renewed even when it
        // is not on show. The refresh after it rebuilds the table for the current view.
        post(lmmm::kGetUimMessage);
        post(lmmm::kRefreshTableView);
    });
}

// Handles the reply to a card request, which may come inside the request's post or later. Each way
// out stops the spinner that the request may have started.
void LMMMTableDelegate::transUimMessages(const Notification& n) {
    const auto* keys =
        n.object.isPointer() ? static_cast<const QStringList*>(n.object.pointer()) : nullptr;
    if (!keys || keys->isEmpty()) {
        // No card.
        Item* card = cardNode();
        // The kept list is dropped when the card node is the selected one, and the table is
        // emptied only if that node is also on show, so rows of another view stay.
        if (card && currentSelectedItem_ == card && n.userInfo.isEmpty()) {
            card->contentsArray.clear();
            if (isCardNodeShown())
                tableModel_->clear();
        }
        stopSpinner();
        return;
    }
    if (n.userInfo.isEmpty()) {
        stopSpinner();
        return;
    }
    Item* card = cardNode();
    if (!card) {
        stopSpinner();
        return;
    }
    // The rows are copied out of the reply, whose key list is valid only during the post. The node
    // keeps the list so that removeCardRow can later take single messages out of it.
    card->contentsArray = cardRows(*keys, n.userInfo);
    // The table shows the card's rows whatever the view; the refresh that follows a new SMS
    // puts back the rows of views 10001 and 10002.
    tableModel_->setRows(asRows(card->contentsArray));
    stopSpinner();
}

// ---- deletion ----

void LMMMTableDelegate::deleteMessage(const std::vector<int>& rows) {
    if (isCardNodeShown())
        return;  // the card deletion acts ("_NM_DELETE_MESSAGE_")
    // Card rows are not counted as records. With three stored messages in the table, a request for
    // four rows is refused.
    if (rows.empty() || static_cast<int>(rows.size()) > tableModel_->recordCount())
        return;
    const bool anyRecord = std::any_of(rows.begin(), rows.end(), [&](int r) {
        return r >= 0 && r < tableModel_->rowCount() && tableModel_->row(r).record;
    });
    if (!anyRecord)
        return;  // the placeholder alone: nothing to delete
    {
        // The inner block ends the guard once the question is answered, before any record is
        // removed.
        LMMMWindowController::Busy busy(window_);
        const int answer =
            Prompter::current().runAlert(Alert{Alert::Style::Critical,
                                               QStringLiteral("所选择的信息将会被删除！"),
                                               QStringLiteral("请确定是否删除信息。"),
                                               {QStringLiteral("取消"), QStringLiteral("确定")}});
        if (answer != kConfirmButton)
            return;
    }
    std::vector<int> removed;
    LMMessageDataMgr& store = context_->messageStore();
    // Indexes are collected and the rows removed together afterwards; removing one inside the loop
    // would shift those still to be handled.
    for (const int r : rows) {
        if (r < 0 || r >= tableModel_->rowCount())
            continue;
        const auto& record = tableModel_->row(r).record;
        // A row whose record the store refused to remove stays: it is still stored.
        if (record && store.removeMsg(record))
            removed.push_back(r);
    }
    tableModel_->removeRowsAt(removed);
    // The delete button is set again from what is still selected, and an open reader is told to
    // close since its message may be gone.
    tableSelectionChanged();
    post(lmmm::kCloseMessageReader);
}

// The counterpart of deleteMessage for card messages: it sends a request and leaves the row in
// place until the success answer arrives.
void LMMMTableDelegate::askCardDeletion() {
    if (!isCardNodeShown() || !outlets_.resultTable)
        return;
    const QModelIndex current = outlets_.resultTable->selectionModel()->currentIndex();
    const std::vector<int> selected = selectedRows();
    int row = -1;
    // The current row counts only if it is also selected. With row 2 selected and the current
    // index on row 4, row 2 is taken.
    if (current.isValid() &&
        std::find(selected.begin(), selected.end(), current.row()) != selected.end())
        row = current.row();
    else if (!selected.empty())
        row = selected.back();
    if (row < 0 || row >= tableModel_->rowCount())
        return;
    // Copied before the alert, so the request names the message the user chose and does not depend
    // on the row number afterwards.
    const QString id = tableModel_->row(row).message.messageId;
    {
        LMMMWindowController::Busy busy(window_);
        const int answer =
            Prompter::current().runAlert(Alert{Alert::Style::Critical,
                                               QStringLiteral("所选择的短信将会被删除！"),
                                               QStringLiteral("请确定是否删除短信。"),
                                               {QStringLiteral("取消"), QStringLiteral("确定")}});
        if (answer != kConfirmButton)
            return;
    }
    // The answer may come inside the post or later, once the card has been asked on a worker;
    // it names no message, so the one asked for is kept until then.
    pendingDeletion_ = id;
    post(lmmm::kDeleteUimMessage, id);
}

// Takes the message out of the table and, when the card node is selected, out of the node's own
// list. Stored rows are skipped even if their id has the same text, because they have a record.
void LMMMTableDelegate::removeCardRow(const QString& messageId) {
    std::vector<int> rows;
    for (int r = 0; r < tableModel_->rowCount(); ++r)
        if (!tableModel_->row(r).record && !tableModel_->row(r).placeholder &&
            tableModel_->row(r).message.messageId == messageId)
            rows.push_back(r);
    tableModel_->removeRowsAt(rows);
    if (Item* card = cardNode(); card && currentSelectedItem_ == card) {
        auto& c = card->contentsArray;
        c.erase(std::remove_if(c.begin(), c.end(),
                               [&](const LMMMMessageModel& m) { return m.messageId == messageId; }),
                c.end());
    }
    tableSelectionChanged();
}

// One handler for three notifications, told apart by name: the delete command and the two possible
// answers to the request it leads to.
void LMMMTableDelegate::deletedUimMessage(const Notification& n) {
    if (n.name == QLatin1String(lmmm::kDeleteMessage)) {
        askCardDeletion();
    } else if (n.name == QLatin1String(lmmm::kDeleteSuccess)) {
        // The answer names no message: it is the one this table asked for.
        const QString id = std::exchange(pendingDeletion_, QString());
        if (!id.isEmpty())
            removeCardRow(id);
    } else if (n.name == QLatin1String(lmmm::kDeleteFailed)) {
        // The message is still on the card, so its row stays and the next success answer must not
        // remove it.
        pendingDeletion_.clear();
        // The alert lives on the stack and is passed by address; this works because the post
        // delivers before it returns.
        Alert alert{Alert::Style::Critical,
                    QStringLiteral("删除上网卡短信失败！"),
                    QStringLiteral("请检查上网卡是否已被锁定。"),
                    {QStringLiteral("返回")}};
        center().post(QString::fromLatin1(lmmm::kShowAlert), &alert);
    }
}

// ---- other ----

void LMMMTableDelegate::resetTable() {
    tableModel_->clear();
    currentSelectedItem_ = nullptr;
    selectedItemTitle_.clear();
    selectedItemSubTitle_.clear();
    outlineSelection_->programmatic([&] { outlineSelection_->clearSelection(); });
    clearTableSelection();
    reloadOutline();
}

void LMMMTableDelegate::selectContactPerson(const QString& number) {
    Item* root = rootItem();
    // An empty number is refused because it would match the first leaf that has no subtitle.
    if (number.isEmpty() || !root)
        return;
    // Searches depth first and compares leaves only, so a node with children is never the result
    // even if its subtitle matches.
    std::function<Item*(Item*)> find = [&](Item* node) -> Item* {
        if (node->isLeafNode())
            return node->itemSubTitle == number ? node : nullptr;
        for (const auto& c : node->children())
            if (Item* hit = find(c.get()))
                return hit;
        return nullptr;
    };
    Item* leaf = find(root);
    if (!leaf)
        return;
    outlineSelection_->programmatic([&] {
        outlineSelection_->select(outlineModel_->indexOf(leaf),
                                  QItemSelectionModel::ClearAndSelect);
    });
    // The filter was bypassed, so shouldSelectItem did not record the item; the same fields are
    // set here. They must be in place before the refresh, which decides from them what to load.
    currentSelectedItem_ = leaf;
    selectedItemTitle_ = leaf->itemTitle;
    selectedItemSubTitle_ = leaf->itemSubTitle;
    updateSelectionMode();
    post(lmmm::kRefreshTableView);
}
