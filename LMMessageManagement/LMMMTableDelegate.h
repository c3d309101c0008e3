#pragma once
// The basic view's companion: data source and delegate of the category outline and of the
// message table. It fills the table with the package information (view 10001), the system
// messages (10002) or, in the SMS view (10000) with the card node selected, the messages on
// the data card, which it asks the UIM manager for by notification; it deletes messages from
// the store or from the card, and refreshes the table on request, on a new card SMS and after
// an import.
//
// The table is single-selection while the card node is shown (a card deletion names one
// message), multi-selection otherwise. A store deletion keeps every row whose record the
// store did not remove.
//
// Thread contract: main thread, except receiveNewMessage, which the card's report thread calls
// and which hands its work to the main thread (dropped once this object is gone). The UIM
// manager answers inside the post of a request and may run a nested event loop meanwhile; the
// window controller is kept alive until such a post has returned (LMMMWindowController::Busy).
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "LMMessageManagement/LMMMContext.h"
#include "LMMessageManagement/LMMMMessageIndexItem.h"
#include "LMMessageManagement/LMMMMessageTableModel.h"
#include "platform/foundation/Notification.h"

class LMMMOutlineModel;
class LMMMOutlineSelection;
class LMMMWindowController;
class QProgressBar;
class QPushButton;
class QTableView;
class QTreeView;

class LMMMTableDelegate : public QObject {
    Q_OBJECT
  public:
    using RecordList = LMMMDataTransformer::RecordList;
    using Item = LMMMMessageIndexItem;

    struct Outlets {
        QTreeView* messageIndexTable = nullptr;
        QTableView* resultTable = nullptr;
        QProgressBar* progressIndicator = nullptr;
        QPushButton* deleteMessageBn = nullptr;
    };

    static const QString& rootTitle();      // "短信"
    static const QString& cardNodeTitle();  // "上网卡"

    // Reads the logged-in user now; observes the plug-in's notifications from now on.
    LMMMTableDelegate(std::shared_ptr<const LMMMContext> context, Outlets outlets,
                      LMMMWindowController* window, QObject* parent = nullptr);
    ~LMMMTableDelegate() override;

    // The window closed: no more notifications, no more work handed over.
    void stopObserving();

    void selectView(qint64 viewIndex);
    qint64 currentViewIndex() const { return currentViewIndex_; }

    QString currentUser() const { return currentUser_; }
    void setCurrentUser(const QString& user) { currentUser_ = user; }

    // The records behind the rows (the placeholder's as null; card messages have none).
    RecordList currentMessages() const;
    // Every SMS of the account, newest first.
    RecordList allMessagesOfCurrentUser() const;

    // The store deletion of the selected rows (views 10000 and 10001), after a question.
    void deleteMessage(const std::vector<int>& rows);
    // Empties rows and selection (the window closes).
    void resetTable();
    // Selects the leaf whose subtitle is the number, when there is one.
    void selectContactPerson(const QString& number);

    // ---- outline ----
    Item* rootItem() const;
    Item* cardNode() const;
    Item* currentSelectedItem() const { return currentSelectedItem_; }
    QString selectedItemTitle() const { return selectedItemTitle_; }
    QString selectedItemSubTitle() const { return selectedItemSubTitle_; }
    // Whether the user may select `item`; selecting the card node asks the card for its
    // messages (once: a node already selected is accepted as it is).
    bool shouldSelectItem(Item* item);
    // Selects `item` as a click would.
    void selectOutlineItem(Item* item);
    // Expands the root when no node is selected (its own row is never left selected).
    void selectFirstRowIfNone();
    bool isCardNodeShown() const;

    // ---- table ----
    LMMMMessageTableModel& tableModel() { return *tableModel_; }
    std::vector<int> selectedRows() const;
    LMMMOutlineModel& outlineModel() { return *outlineModel_; }

    // ---- observers ----
    void deletedUimMessage(const lumora::Notification& n);
    void transUimMessages(const lumora::Notification& n);
    void receiveNewMessage(const lumora::Notification& n);
    void refreshMessageTable(const lumora::Notification& n);

  private:
    lumora::NotificationCenter& center() const;
    void post(const char* name, const lumora::NotificationObject& object = {});
    void startSpinner();
    void stopSpinner();
    void showListing(bool systemMessages);
    void reloadOutline();
    void expandRoot();
    void updateSelectionMode();
    void clearTableSelection();
    void outlineSelectionChanged();
    void tableSelectionChanged();
    void askCardDeletion();
    void removeCardRow(const QString& messageId);

    std::shared_ptr<const LMMMContext> context_;
    Outlets outlets_;
    QPointer<LMMMWindowController> window_;
    QString currentUser_;
    qint64 currentViewIndex_ = 10000;
    LMMMMessageTableModel* tableModel_;
    LMMMOutlineModel* outlineModel_;
    LMMMOutlineSelection* outlineSelection_;
    Item* currentSelectedItem_ = nullptr;
    QString selectedItemTitle_;
    QString selectedItemSubTitle_;
    QString pendingDeletion_;  // the card message whose deletion was asked for
    bool observing_ = false;
};
