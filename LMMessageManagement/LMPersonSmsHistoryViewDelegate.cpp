/*
 * Shows one number's SMS a page at a time. reloadData() counts the messages, works out the last
 * page and moves to it; guideEvent() moves the current page by one; both end in refresh(), which
 * empties the board, fetches the page from the store and rewrites the label. Pages are numbered
 * from 0 and pageCount_ holds the index of the newest page, not how many there are, so the label
 * adds one to both. The widget may be deleted from outside, so the controls are reached through
 * accessors that give null once it is gone.
 */
#include "LMMessageManagement/LMPersonSmsHistoryViewDelegate.h"

#include <QLabel>
#include <QTextEdit>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMMessageManagement/LMMMConversation.h"
#include "LMMessageManagement/LMMMNotifications.h"
#include "LMMessageManagement/LMMMSegmentedControl.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui_LMPersonSmsHistoryView.h"

namespace {

// Fills each "%d" in turn; anything else in the table's text stays as it is (the text is a
// resource, but a stray conversion must not read arguments that are not there).
QString fillNumbers(const QString& format, std::initializer_list<qint64> numbers) {
    QString out;
    auto next = numbers.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        // The bounds test keeps a "%" at the very end from reading past the text. Once the numbers
        // are used up, a further "%d" is copied as it stands. With 2 and 3, "第%d/%d页" becomes
        // "第2/3页".
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'd' &&
            next != numbers.end()) {
            out += QString::number(*next++);
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

QString LMPersonSmsHistoryViewDelegate::pageLabel(qint64 page, qint64 pages) {
    return fillNumbers(lumora::localized(QStringLiteral("第%d/%d页")), {page, pages});
}

LMPersonSmsHistoryViewDelegate::LMPersonSmsHistoryViewDelegate(
    std::shared_ptr<const LMMMContext> context, const QString& number, const QString& name,
    QObject* parent)
    : QObject(parent), context_(std::move(context)), targetPhoneNum_(number), targetName_(name) {
    // Made without a parent, so a host can put it into its own layout; if that host deletes it,
    // view_ turns null.
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::LMPersonSmsHistoryView>();
    ui_->setupUi(view);
    view_ = view;
    connect(ui_->segmentGuide, &LMMMSegmentedControl::segmentClicked, this,
            &LMPersonSmsHistoryViewDelegate::guideEvent);
    context_->notificationCenter().addObserver(this,
                                               QString::fromLatin1(lmmm::kRefreshMessageBoard), {},
                                               [this](const lumora::Notification&) { refresh(); });
    // Must come last: it uses the controls made by setupUi().
    reloadData();
}

LMPersonSmsHistoryViewDelegate::~LMPersonSmsHistoryViewDelegate() {
    context_->notificationCenter().removeObserver(this);
    // Null if a parent widget has already deleted the view, and then this does nothing.
    delete view_.data();
}

QWidget* LMPersonSmsHistoryViewDelegate::view() {
    return view_;
}

QTextEdit* LMPersonSmsHistoryViewDelegate::messageBoard() const {
    // ui_ keeps plain pointers to the child widgets, which dangle once the view is deleted, so
    // view_ is tested first.
    return view_ ? ui_->messageBoard : nullptr;
}

QLabel* LMPersonSmsHistoryViewDelegate::lablePageInfo() const {
    return view_ ? ui_->lablePageInfo : nullptr;
}

LMMMSegmentedControl* LMPersonSmsHistoryViewDelegate::segmentGuide() const {
    return view_ ? ui_->segmentGuide : nullptr;
}

void LMPersonSmsHistoryViewDelegate::reloadData() {
    // The same read-state filter as in the fetch; with a different one the page count would not
    // match the pages.
    const qint64 count = context_->messageStore().getSmsRecordsCountByMobile(
        targetPhoneNum_, LMSmsDataMgr::kAnyReadState);
    // -1 when there is no SMS: no page at all.
    pageCount_ = (count + kPageSize - 1) / kPageSize - 1;
    currentPage_ = pageCount_;
    if (LMMMSegmentedControl* guide = segmentGuide()) {
        // The newest page is shown, so there is no later one.
        guide->setEnabledForSegment(false, 1);
        // No earlier page on the only page, nor without any page.
        guide->setEnabledForSegment(pageCount_ > 0, 0);
    }
    refresh();
}

void LMPersonSmsHistoryViewDelegate::guideEvent(int segment) {
    LMMMSegmentedControl* guide = segmentGuide();
    if (segment == 1) {
        // The limits are tested here as well as by disabling the segments, since this can be
        // called directly. With no SMS both values are -1 and nothing moves.
        if (currentPage_ < pageCount_)
            ++currentPage_;
        if (guide) {
            if (currentPage_ == pageCount_)
                guide->setEnabledForSegment(false, 1);
            guide->setEnabledForSegment(currentPage_ > 0, 0);
        }
    } else if (segment == 0) {
        // Keeps the page from going below 0, and leaves -1 alone when there is no SMS.
        if (currentPage_ >= 1) {
            --currentPage_;
            if (guide) {
                if (currentPage_ == 0)
                    guide->setEnabledForSegment(false, 0);
                // Having just left a later page, there is one to go back to.
                guide->setEnabledForSegment(true, 1);
            }
        }
    }
    refresh();
}

void LMPersonSmsHistoryViewDelegate::refresh() {
    QTextEdit* board = messageBoard();
    if (!board)
        return;
    // Needed before the fetch, which returns early for a page below 0 and would leave the old text
    // standing.
    board->clear();
    getStringValueByPageNum(currentPage_);
    lmmm::scrollToEnd(*board);
    // With no SMS both values are -1, which gives "第0/0页".
    ui_->lablePageInfo->setText(pageLabel(currentPage_ + 1, pageCount_ + 1));
}

void LMPersonSmsHistoryViewDelegate::getStringValueByPageNum(qint64 page) {
    QTextEdit* board = messageBoard();
    // A page below 0 (no SMS at all) is never asked for: as an offset it would wrap around.
    if (!board || page < 0)
        return;
    std::vector<std::shared_ptr<LMSms>> messages;
    // Page 2 starts at offset 40, so of 45 messages it gets the last five. If the store gives no
    // list, messages stays empty.
    if (auto list = context_->messageStore().getSmsRecordsByMobile(
            targetPhoneNum_, kPageSize, static_cast<unsigned>(page * kPageSize),
            LMSmsDataMgr::kAnyReadState, false))
        messages = std::move(*list);
    lmmm::setConversation(*board, lmmm::pageLines(messages, targetPhoneNum_, targetName_));
}
