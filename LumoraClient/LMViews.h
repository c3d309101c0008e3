#pragma once
// The main window's three views, shown one at a time (index 0 LMConnectingView, 1
// LMConnectView, 2 LMApplicationView). Their buttons start commands by posting
// "OperationNotificationName" for the command bus.
//
// Controls that start an operation carry its name in the dynamic property "operation";
// updateAvailability() enables each only while its operation is available (registered, its
// connection object exists, or the bus handles it) and the view's own rule allows it.
//
// Thread contract: widgets on the main thread. The views observe notifications that arrive on
// other threads; their handlers hand the work to the main thread in the order of arrival and
// drop it once the view is gone.
#include <QRect>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "LumoraClient/LMMainInbox.h"
#include "platform/foundation/NotificationCenter.h"

namespace Ui {
class LMConnectView;
class LMConnectingView;
class LMApplicationView;
}  // namespace Ui
class LMNetSignalCenter;
class LMOperationCenter;
class LMSignalButton;
class QAbstractButton;
class QProgressBar;
class QPushButton;
class QTextEdit;

class LMViewProtocol {
  public:
    virtual ~LMViewProtocol() = default;
    virtual void setViewFrameRect(const QRect& rect) = 0;
};

struct LMViewContext {
    LMOperationCenter* operations = nullptr;    // LMOperationCenter::defaultCenter()
    LMNetSignalCenter* signalCenter = nullptr;  // LMNetSignalCenter::defaultCenter()
    // Whether an operation name can run now; empty: registered in `operations`.
    std::function<bool(const QString& name)> available;

    LMOperationCenter& operationsOrDefault() const;
    bool isAvailable(const QString& name) const;
};

// Enables every control below `root` that carries an "operation" property by `available`,
// and `extra` (a control's own rule; empty: none).
void lmApplyAvailability(QWidget* root, const LMViewContext& context,
                         const std::function<bool(QWidget*)>& extra = {});

// Posts "OperationNotificationName" with `name` as object now (an empty name: no object).
void lmPostOperation(const QString& name, const QVariantMap& argument = {});
// The same, queued on the main thread's notification queue and posted when it is idle.
void lmPostOperationWhenIdle(const QString& name);

class LMConnectView final : public QWidget, public LMViewProtocol {
  public:
    explicit LMConnectView(LMViewContext context = {}, QWidget* parent = nullptr);
    ~LMConnectView() override;

    void setViewFrameRect(const QRect& rect) override { setGeometry(rect); }
    void updateAvailability();

    // Actions: each posts its operation at once (the login button's when idle).
    void connectWiFiAction();
    void connect3GAction();
    void connectAutoAction();
    void connectAdslAction();
    void connect1XAction();
    void connectWirelessAction();
    void mailApplicationAction();
    void phtApplicationAction();
    void settingApplicationAction();
    void buyWiFiAction();
    void showMsgMgrAction();
    void smsAction();
    void contactsAction();
    void passportLoginAction();

    // Main thread: the reaction to a notification (handed over by the observer).
    void notificationHandle(const lumora::Notification& n);
    // Runs the switch tip modally and acts on its answer (main thread).
    void showSwitchTip();
    // At quit: no notification is taken any more, and no switch tip shown.
    void stopEvents() { inbox_.close(); }

    LMSignalButton* signalButton(const char* name) const;

  private:
    std::unique_ptr<Ui::LMConnectView> ui_;
    LMViewContext context_;
    LMMainInbox inbox_;
    bool online_ = false;
};

class LMConnectingView final : public QWidget, public LMViewProtocol {
  public:
    explicit LMConnectingView(LMViewContext context = {}, QWidget* parent = nullptr);
    ~LMConnectingView() override;

    void setViewFrameRect(const QRect&) override {}
    // The dock tile's reset on a disconnection (state 8); empty: none.
    void setDockReset(std::function<void()> reset) { dockReset_ = std::move(reset); }

    // Disables the cancel button; passes the cancel to the current operation while it runs,
    // else asks for the connect view.
    void cancelAction();
    // Posts "SwitchViewNotificationName" with index 1, whatever `index`.
    void switchViewWithIndex(int index);
    void notificationHandle(const lumora::Notification& n);

    QTextEdit* textFieldConnectState() const;
    QProgressBar* connectingIndicator() const;
    QPushButton* btnCancel() const;

  private:
    std::unique_ptr<Ui::LMConnectingView> ui_;
    LMViewContext context_;
    LMMainInbox inbox_;
    std::mutex lockView_;  // keeps the hand-overs in the order of arrival
    std::function<void()> dockReset_;
};

class LMApplicationView final : public QWidget, public LMViewProtocol {
  public:
    explicit LMApplicationView(LMViewContext context = {}, QWidget* parent = nullptr);
    ~LMApplicationView() override;

    void setViewFrameRect(const QRect& rect) override { setGeometry(rect); }
    void updateAvailability();

    // Enqueues the sender's operation (by its tag), posted when idle.
    void openApplicationAction(QAbstractButton* sender);
    void buyWiFiAction();
    void showMsgMgrAction();
    void notificationHandle(const lumora::Notification& n);

    // The link and login buttons in tag order.
    QList<QAbstractButton*> taggedButtons() const;

  private:
    std::unique_ptr<Ui::LMApplicationView> ui_;
    LMViewContext context_;
    LMMainInbox inbox_;
};
