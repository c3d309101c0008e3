#pragma once
// The plug-in's entry object ("LMMessageManagementDelegate"): keeps the message manager window
// (a new controller after the last window closed) and the shared conversation board, and makes
// boards and history views for other plug-ins. The bundle hands out one process-wide instance
// (shared()); tests make their own on their own stores.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <memory>

#include "LMMessageManagement/LMMMContext.h"
#include "include/LMMessageManagement.h"
#include "platform/foundation/Notification.h"

class LMMMMessageViewOfCP;
class LMMMWindowController;

class LMMessageManagementDelegate : public QObject, public LMMessageManagement {
    Q_OBJECT
  public:
    // The process's instance on the singletons, made on the first call; its windows are
    // deleted when the application quits.
    static LMMessageManagementDelegate* shared();

    // Makes a window controller (its window is made when first shown) and observes
    // "_NM_CLOSE_MESSAGE_BOARD_" and "_NM_CLOSE_MAIN_VIEW_".
    explicit LMMessageManagementDelegate(LMMMContext context = {}, QObject* parent = nullptr);
    ~LMMessageManagementDelegate() override;

    LMMessageManagement* defaultMessageManagementDelegate() override { return this; }
    void showMessageManagementWindow() override;
    QWidget* messageBoardOfUser(const QString& user, const QString& number) override;
    std::unique_ptr<LMMessageBoard> messageBoardInstance() override;

    void switchViewByIndex(qint64 viewIndex) override;
    QWidget* messageBoardAboutContactPerson(const QString& number, LMMessageBoard* board) override;
    void setCurrentContactPerson(const QString& number) override;
    void refreshMessageBoard() override;
    std::unique_ptr<LMSmsHistoryView> msgViewControllerWithContactPhoneNum(
        const QString& number, const QString& name) override;

    // The current window controller; null after its window closed.
    LMMMWindowController* mmWindow() const;
    // The shared board; null before the first request and after it closed.
    LMMMMessageViewOfCP* messageBoard() const;
    const std::shared_ptr<const LMMMContext>& context() const { return context_; }

    // Deletes the window and the shared board now (the application quits).
    void closeWindows();

  private:
    void closeMainView(const lumora::Notification& n);
    void closeMessageBoard(const lumora::Notification& n);

    std::shared_ptr<const LMMMContext> context_;
    QPointer<LMMMWindowController> mmWindow_;
    QPointer<LMMMMessageViewOfCP> messageBoard_;
};
