#pragma once
// The operations the command bus runs besides connecting: the twelve link buttons
// (LMUrlLinkOperation), the seven menu commands (LMMenuOperation), the SMS and contacts windows
// of the two outside bundles (LMSmsOperation, LMContactsOperation), the WiFi-card shop
// (LMBuyWiFiOperation), and the about window (LMAboutLumora).
//
// Login before a service: the SMS and contacts windows and the links opened through sign-on
// first make sure an account is logged in; when the login window is cancelled the operation
// ends with -1 and opens nothing.
//
// Addresses, "help.htm" (a file URL) and the shop page go through lumora::ui::UrlOpener; links
// through sign-on go to the sign-on (its address and tokens never reach a log or an argument).
//
// Thread contract: main thread. "GetAccountHistoryRecordNotificationName" may come from any
// thread; the menu operation handles it on the main thread.
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "LumoraClient/LMOperation.h"
#include "LumoraClient/Preferences/PreferenceServices.h"

class ISms;
class LMContactsMgr;
class LMMessageManagement;
class LMPerformance;

namespace lumora::client {

struct OperationServices {
    // The URL table's address for a key; empty when there is none.
    std::function<QString(const QString& key)> urlForKey;
    // The sign-on table "UdbConfig.plist": URL key -> number, non-zero for sign-on.
    std::function<QVariantMap()> signOnTable;
    // Whether an account is logged in; runs the login window modally (0: cancelled).
    std::function<bool()> isLoggedIn;
    std::function<int()> runLogin;
    // Opens an already escaped target address through the account's sign-on.
    std::function<bool(const QString& escapedTarget)> udbLoginUrl;
    // Counts a click for the usage statistics.
    std::function<void(const QString& clickName)> countClick;
    // The plug-ins folder (the bundles) and the resources folder ("help.htm").
    QString pluginsPath;
    QString resourcesPath;
    // Deployment settings: the client's web site, the WiFi-card shop page.
    QString officeUrl;
    QString shopUrl;
    // The preferences window's services.
    std::function<lumora::prefs::PreferenceServices()> preferences;
    // The package query, the update checker (made at creation; show), the data-card window.
    std::function<void()> packageQuery;
    std::function<void()> makeUpdateChecker;
    std::function<void()> showUpdate;
    std::function<void()> showDataCardWindow;
    // The connection centre's state (2 on line) and the hotspot association, which blocks
    // until it ends (run on a worker).
    std::function<int()> netState;
    std::function<void()> connectWiFiByPhysics;
    // One line of the application log (never a secret).
    std::function<void(const QString&)> log;

    // The client's: URL and sign-on tables, the account login, the web interface centre's
    // click counts, the staged or installed folders, the settings "OfficeSiteUrl" and
    // "WiFiShopUrl", the UIM manager, the update checker, the data-card window and the
    // connection centre.
    static OperationServices process();
};

// Percent-escapes an address for the sign-on: UTF-8, and also "!*'();:@&=+$,/?%#[]".
QString escapeForSignOn(const QString& address);

}  // namespace lumora::client

// The link buttons. One object answers all twelve names.
class LMUrlLinkOperation final : public LMOperation {
  public:
    explicit LMUrlLinkOperation(lumora::client::OperationServices services);
    ~LMUrlLinkOperation() override;
    // Fills the two dictionaries from the URL table (keys without an address register nothing).
    void initSupportUrl();
    std::int32_t doOperation(const QString& name) override;
    void doStop() override {}
    void doCancel() override {}
    bool isRunning() override { return false; }
    // 0 when the opener took the address, 1 otherwise.
    int openWithUrl(const QString& address);
    // "sendMail" with {"mailAddress": text}.
    void notificationHandle(const QVariantMap& userInfo);

    const QMap<QString, QString>& urlDictionary() const { return urlDictionary_; }

  private:
    lumora::client::OperationServices services_;
    std::unique_ptr<QObject> alive_;            // outlived by the login window's modal run?
    QMap<QString, QString> urlDictionary_;      // operation name -> address
    QMap<QString, QString> urlNameDictionary_;  // operation name -> URL key
    bool filled_ = false;
};

// The about window (layout "AboutWindow").
namespace Ui {
class AboutWindow;
}
class LMAboutLumora final : public QDialog {
    Q_OBJECT
  public:
    explicit LMAboutLumora(QString officeUrl, QWidget* parent = nullptr);
    ~LMAboutLumora() override;
    // The window's link button: the client's web site in the browser.
    void OfficeUrlEvent();

  private:
    QString officeUrl_;
    std::unique_ptr<Ui::AboutWindow> ui_;
};

// The menu commands. One object answers all seven names.
class LMMenuOperation final : public LMOperation {
  public:
    explicit LMMenuOperation(lumora::client::OperationServices services);
    ~LMMenuOperation() override;
    std::int32_t doOperation(const QString& name) override;
    std::optional<std::int32_t> doOperationWithArgument(const QString& name,
                                                        const QVariantMap& argument) override;
    void doStop() override {}
    void doCancel() override {}
    bool isRunning() override { return false; }

    int showAboutWindow(const QVariantMap& argument);
    int showQueryWindow(const QVariantMap& argument);
    int showMessageMgrWindow(const QVariantMap& argument);
    int showPreferencesWindow(const QVariantMap& argument);
    int showHelpInfo(const QVariantMap& argument);
    int showUpdateInfo(const QVariantMap& argument);
    int showDataCardInfoWindow(const QVariantMap& argument);
    // "GetAccountHistoryRecordNotificationName": the message manager on its package view.
    void showHistoryRecord();

    LMPerformance* preferencesWindow() const { return preferencesWindow_.get(); }
    LMAboutLumora* aboutWindow() const { return aboutWindow_.get(); }

  private:
    LMMessageManagement* messageManagement();
    lumora::client::OperationServices services_;
    std::unique_ptr<LMAboutLumora> aboutWindow_;
    std::unique_ptr<LMPerformance> preferencesWindow_;
    std::shared_ptr<QObject> alive_;  // context of hand-overs to the main thread
};

// The SMS window of "Sms.bundle".
class LMSmsOperation final : public LMOperation {
  public:
    explicit LMSmsOperation(lumora::client::OperationServices services);
    ~LMSmsOperation() override;
    std::int32_t doOperation(const QString& name) override;
    // destroySms(), then the object is let go.
    void doStop() override;
    void doCancel() override {}
    bool isRunning() override { return false; }
    bool hasInstance() const { return smsInstance_ != nullptr; }

  private:
    lumora::client::OperationServices services_;
    std::unique_ptr<QObject> alive_;  // outlived by the login window's modal run?
    std::shared_ptr<ISms> smsInstance_;
};

// The contacts window of "LMContactsMgr.bundle".
class LMContactsOperation final : public LMOperation {
  public:
    explicit LMContactsOperation(lumora::client::OperationServices services);
    std::int32_t doOperation(const QString& name) override;
    void doStop() override {}
    void doCancel() override {}
    bool isRunning() override { return false; }
    bool hasManager() const { return contactsMgr_ != nullptr; }

  private:
    lumora::client::OperationServices services_;
    std::unique_ptr<QObject> alive_;  // outlived by the login window's modal run?
    std::shared_ptr<LMContactsMgr> contactsMgr_;
};

// The WiFi-card shop: off line, a hotspot association first (on a worker; the shop opens when
// it has ended, unless the operation is gone by then); a click while one runs is ignored.
class LMBuyWiFiOperation final : public LMOperation {
  public:
    explicit LMBuyWiFiOperation(lumora::client::OperationServices services);
    ~LMBuyWiFiOperation() override;
    std::int32_t doOperation(const QString& name) override;
    void doStop() override {}
    void doCancel() override {}
    bool isRunning() override { return busy_; }

  private:
    void openShop();
    lumora::client::OperationServices services_;
    std::unique_ptr<QObject> alive_;  // context of the association's end
    bool busy_ = false;
};
