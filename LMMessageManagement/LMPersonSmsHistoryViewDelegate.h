#pragma once
// The SMS history of one number in pages of 20 ("LMPersonSmsHistoryView"): page 0 is the
// oldest, the view opens on the newest, each page oldest first. The label reads the
// localisation table's "第%d/%d页" with the page and the number of pages; a number without SMS
// has no page ("第0/0页", nothing fetched). Segment 0 of the guide goes to the earlier page,
// segment 1 to the later one, each disabled where there is none. It refreshes the page shown
// on "_NM_REFRESH_MESSAGE_BOARD_".
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "LMMessageManagement/LMMMContext.h"
#include "include/LMMessageManagement.h"

class LMMMSegmentedControl;
class QLabel;
class QTextEdit;

namespace Ui {
class LMPersonSmsHistoryView;
}

class LMPersonSmsHistoryViewDelegate : public QObject, public LMSmsHistoryView {
    Q_OBJECT
  public:
    static constexpr int kPageSize = 20;

    // Makes the view and shows the newest page. There is no plain constructor: a history
    // view always has its number.
    LMPersonSmsHistoryViewDelegate(std::shared_ptr<const LMMMContext> context,
                                   const QString& number, const QString& name,
                                   QObject* parent = nullptr);
    ~LMPersonSmsHistoryViewDelegate() override;

    QWidget* view() override;
    void reloadData() override;
    void refresh() override;
    // The segmented control's action.
    void guideEvent(int segment);
    // The text of the current page's SMS (`page` is the current page).
    void getStringValueByPageNum(qint64 page);

    qint64 currentPage() const { return currentPage_; }
    qint64 pageCount() const { return pageCount_; }
    QString targetPhoneNum() const { return targetPhoneNum_; }
    QString targetName() const { return targetName_; }
    QTextEdit* messageBoard() const;
    QLabel* lablePageInfo() const;
    LMMMSegmentedControl* segmentGuide() const;

    // "第%d/%d页" from the localisation table, filled with `page` and `pages`.
    static QString pageLabel(qint64 page, qint64 pages);

  private:
    std::shared_ptr<const LMMMContext> context_;
    std::unique_ptr<Ui::LMPersonSmsHistoryView> ui_;
    QPointer<QWidget> view_;
    QString targetPhoneNum_;
    QString targetName_;
    qint64 currentPage_ = 0;
    qint64 pageCount_ = 0;
};
