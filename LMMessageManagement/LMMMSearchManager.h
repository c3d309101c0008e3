#pragma once
// The search form (view 10003) and the search results: kind, date range and keyword go to the
// store's search, the records found become rows ("没有数据" alone when none), oldest first.
// A refresh (after an import, for instance) runs the last search again with the inputs it had
// then. Deleting results removes their records from the store and keeps every row whose
// record the store did not remove.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "LMMessageManagement/LMMMContext.h"
#include "LMMessageManagement/LMMMMessageTableModel.h"
#include "platform/foundation/Notification.h"

class LMMMWindowController;
class QComboBox;
class QLineEdit;
class QTableView;

class LMMMSearchManager : public QObject {
    Q_OBJECT
  public:
    struct Outlets {
        QComboBox* messageSource = nullptr;    // 0 all kinds, 1 SMS, 2 package, 3 system
        QComboBox* messageDateMark = nullptr;  // 0 any date, 1 last 7, 2 last 30, 3 last 90 days
        QLineEdit* keyworkReader = nullptr;
        QTableView* searchResultTable = nullptr;
    };
    struct Condition {
        int source = 0;
        int range = 0;
        QString keyword;
    };

    LMMMSearchManager(std::shared_ptr<const LMMMContext> context, Outlets outlets,
                      LMMMWindowController* window, QObject* parent = nullptr);
    ~LMMMSearchManager() override;
    void stopObserving();

    void beginSearch();
    void backToSearchView();
    void deleteMessage(const std::vector<int>& rows);
    void refreshMessageTable(const lumora::Notification& n);

    // The last search's inputs; none before the first search.
    const std::optional<Condition>& currentSearchCondiction() const { return last_; }
    LMMMMessageTableModel& resultModel() { return *model_; }
    std::vector<int> selectedRows() const;

  private:
    void run(const Condition& condition);

    std::shared_ptr<const LMMMContext> context_;
    Outlets outlets_;
    QPointer<LMMMWindowController> window_;
    LMMMMessageTableModel* model_;
    std::optional<Condition> last_;
    bool observing_ = false;
};
