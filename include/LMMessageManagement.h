#pragma once
// The message manager plug-in as its callers see it: the client and other plug-ins open the
// bundle "LMMessageManagement.bundle" and ask it for the class "LMMessageManagementDelegate"
// (include/LMBundle.h), cast to LMMessageManagement:
//
//     auto mm = bundle->make<LMMessageManagement>("LMMessageManagementDelegate");
//     mm->showMessageManagementWindow();
//     mm->defaultMessageManagementDelegate()->switchViewByIndex(LMMessageManagement::kViewPackage);
//
// The bundle answers one process-wide object for that name every time; making it is the entry
// instance's creation, and its "class methods" and instance methods are all methods of it. The
// object lives until the process ends (the bundle is never unloaded); its windows are deleted
// when the application quits.
//
// Thread contract: everything here runs on the main thread.
#include <QString>
#include <QtGlobal>
#include <memory>

#include "include/LMBundle.h"

class QWidget;

// A conversation board: the SMS exchanged with one number as one scrolling text, oldest first.
class LMMessageBoard {
  public:
    virtual ~LMMessageBoard() = default;

    // Keeps `number` as the board's target; false (and nothing kept) for an empty number.
    virtual bool setCurrentContactPerson(const QString& number) = 0;
    // As setCurrentContactPerson, but false unless the board was shown as a sheet (it then
    // knows its user).
    virtual bool setContactPerson(const QString& number) = 0;
    // Sets the target, fills the text with its conversation, scrolls to the end and returns
    // the board's scroll view (owned by the board unless the caller re-parents it); null for
    // an empty number. `user` is not kept.
    virtual QWidget* messageBoardOfUser(const QString& user, const QString& number) = 0;
    // Shows the board as a sheet beside `parentWindow`, once: only while the board has no user
    // yet and `user` is not empty. When the sheet ends the board closes itself.
    virtual void showMessagesOfUser(const QString& user, const QString& number,
                                    QWidget* parentWindow) = 0;
    // Fills the text again when both the target and the user are known.
    virtual void refreshMessageBoard() = 0;
};

// The SMS history of one number in pages of 20, opening on the newest page.
class LMSmsHistoryView {
  public:
    virtual ~LMSmsHistoryView() = default;

    // The view to embed (owned by this object unless the caller re-parents it).
    virtual QWidget* view() = 0;
    // Counts the number's SMS again and shows the newest page.
    virtual void reloadData() = 0;
    // Shows the current page again.
    virtual void refresh() = 0;
};

class LMMessageManagement : public virtual LMBundleObject {
  public:
    // View numbers, also used by the client (it opens the package information).
    static constexpr qint64 kViewSms = 10000;      // SMS and data-card messages
    static constexpr qint64 kViewPackage = 10001;  // package information
    static constexpr qint64 kViewSystem = 10002;   // system messages
    static constexpr qint64 kViewSearch = 10003;   // search

    ~LMMessageManagement() override = default;

    // ---- class methods ----

    // The entry instance (this object).
    virtual LMMessageManagement* defaultMessageManagementDelegate() = 0;
    // Shows the message manager window (a new one after the last was closed), brought forward
    // in the view it last showed.
    virtual void showMessageManagementWindow() = 0;
    // The shared conversation board filled for `number`; its scroll view, or null.
    virtual QWidget* messageBoardOfUser(const QString& user, const QString& number) = 0;
    // A new board, owned by the caller.
    virtual std::unique_ptr<LMMessageBoard> messageBoardInstance() = 0;

    // ---- instance methods ----

    // Switches the window to a view (numbers above; any other is ignored).
    virtual void switchViewByIndex(qint64 viewIndex) = 0;
    // `board` (one made by this plug-in) filled for `number`; its scroll view, or null.
    virtual QWidget* messageBoardAboutContactPerson(const QString& number,
                                                    LMMessageBoard* board) = 0;
    // Asks the window to select that number in its outline.
    virtual void setCurrentContactPerson(const QString& number) = 0;
    // Refreshes the shared board, when there is one.
    virtual void refreshMessageBoard() = 0;
    // A new history view of `number` (`name`, when not empty, names the other party in its
    // headers), owned by the caller.
    virtual std::unique_ptr<LMSmsHistoryView> msgViewControllerWithContactPhoneNum(
        const QString& number, const QString& name) = 0;
};
