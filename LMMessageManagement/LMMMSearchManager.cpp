/*
 * Runs message searches and keeps their results in a table model. A search copies the form's
 * inputs into the stored condition, fills the model, then posts that the results are to be shown.
 * A refresh notification repeats the stored condition without reading the form. Deletion asks the
 * user first, then takes records out of the store and drops the rows that succeeded.
 */
#include "LMMessageManagement/LMMMSearchManager.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMWindowController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Prompter.h"

using lumora::ui::Alert;

LMMMSearchManager::LMMMSearchManager(std::shared_ptr<const LMMMContext> context, Outlets outlets,
                                     LMMMWindowController* window, QObject* parent)
    : QObject(parent), context_(std::move(context)), outlets_(outlets), window_(window) {
    model_ = new LMMMMessageTableModel(this);
    if (QTableView* table = outlets_.searchResultTable) {
        // The model has to be set before the columns are sized: until then the header has no
        // sections.
        table->setModel(model_);
        table->horizontalHeader()->setSectionResizeMode(
            LMMMMessageTableModel::column(QStringLiteral("content")), QHeaderView::Stretch);
        table->setColumnWidth(LMMMMessageTableModel::column(QStringLiteral("date")), 150);
        table->setColumnWidth(LMMMMessageTableModel::column(QStringLiteral("sender")), 110);
        table->setColumnWidth(LMMMMessageTableModel::column(QStringLiteral("reciever")), 110);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    }
    // The callback holds a bare pointer to this object, so stopObserving must run before the
    // object goes; the destructor sees to it.
    context_->notificationCenter().addObserver(
        this, QString::fromLatin1(lmmm::kRefreshTableView), {},
        [this](const lumora::Notification& n) { refreshMessageTable(n); });
    observing_ = true;
}

LMMMSearchManager::~LMMMSearchManager() {
    stopObserving();
}

// May be called early by the owner and again by the destructor; the flag makes the second call do
// nothing.
void LMMMSearchManager::stopObserving() {
    if (!observing_)
        return;
    observing_ = false;
    context_->notificationCenter().removeObserver(this);
}

// Qt gives selected rows in no promised order, so they are sorted ascending.
std::vector<int> LMMMSearchManager::selectedRows() const {
    std::vector<int> rows;
    if (!outlets_.searchResultTable || !outlets_.searchResultTable->selectionModel())
        return rows;
    for (const QModelIndex& i : outlets_.searchResultTable->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A search that returns nothing leaves the lists empty and ends with the placeholder row, so old
// results never stay on show.
void LMMMSearchManager::run(const Condition& c) {
    std::vector<LMMMDataTransformer::RecordList> lists;
    if (auto found = context_->messageStore().searchMsgWithType(c.source, c.range, c.keyword, true))
        lists = std::move(*found);
    // The lookup gets its own shared pointer to the context and so does not depend on this object.
    auto context = context_;
    auto lookup = LMMMDataTransformer::cachedLookup(
        [context](const QString& number) { return context->isPresentContact(number); });
    std::vector<LMMMRow> rows = LMMMDataTransformer::transMessages(lists, lookup);
    if (rows.empty())
        rows.push_back(LMMMDataTransformer::placeholderRow());
    model_->setRows(std::move(rows));
}

// A missing widget counts as index 0 or an empty keyword. The condition is stored before the run
// so that a later refresh can repeat it, and the model is filled before the post so that the view
// opens on finished results.
void LMMMSearchManager::beginSearch() {
    Condition c;
    c.source = outlets_.messageSource ? outlets_.messageSource->currentIndex() : 0;
    c.range = outlets_.messageDateMark ? outlets_.messageDateMark->currentIndex() : 0;
    c.keyword = outlets_.keyworkReader ? outlets_.keyworkReader->text() : QString();
    last_ = c;
    run(c);
    context_->notificationCenter().post(QString::fromLatin1(lmmm::kShowSearchResult));
}

void LMMMSearchManager::backToSearchView() {
    context_->notificationCenter().post(QString::fromLatin1(lmmm::kShowSearchView));
}

// Does nothing before the first search. If the user searched with range 1 and has since set the
// form to 3, the refresh still uses 1.
void LMMMSearchManager::refreshMessageTable(const lumora::Notification&) {
    if (!last_)
        return;
    run(*last_);
}

// More indexes than rows cannot be a valid selection and are refused. Rows without a record do not
// count, so the user is not asked when there is nothing to remove.
void LMMMSearchManager::deleteMessage(const std::vector<int>& rows) {
    if (rows.empty() || static_cast<int>(rows.size()) > model_->rowCount())
        return;
    const bool anyRecord = std::any_of(rows.begin(), rows.end(), [&](int r) {
        return r >= 0 && r < model_->rowCount() && model_->row(r).record;
    });
    if (!anyRecord)
        return;  // "没有数据" alone: nothing to delete
    {
        LMMMWindowController::Busy busy(window_);
        const int answer = lumora::ui::Prompter::current().runAlert(
            Alert{Alert::Style::Critical,
                  QStringLiteral("所选择的短信将会被删除！"),
                  QStringLiteral("请确定是否删除短信。"),
                  {QStringLiteral("取消"), QStringLiteral("确定")}});
        // "确定" is the second button, hence the first button's code plus one; any other answer
        // cancels.
        if (answer != lumora::ui::kAlertFirstButtonReturn + 1)
            return;
    }
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> removed;
    LMMessageDataMgr& store = context_->messageStore();
    // Rows leave the model after the loop, so the indexes stay valid during it. With rows 4 and 1
    // chosen and the store refusing 4, the list holds 1 and row 4 stays.
    for (const int r : sorted) {
        if (r < 0 || r >= model_->rowCount())
            continue;
        const auto& record = model_->row(r).record;
        if (record && store.removeMsg(record))
            removed.push_back(r);
    }
    model_->removeRowsAt(removed);
}
