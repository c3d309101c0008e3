#pragma once
// The preferences window (layout "LMProfileSetting"): a toolbar of eight checkable page items
// (automatic connection, basic, DSL, account, PIN, WiFi account, wireless, VPDN), the page
// shown below it. Switching pages posts the collect message of the page left (its dictionary
// is stored at once) and then the show message of the page chosen with its stored dictionary;
// the window keeps its top edge and takes the page's height. Closing the window collects the
// page shown and writes the configuration file, once.
//
// The window also serves the pages' requests: addresses of the URL table ("_NM_OPEN_URL_"),
// the WiFi account and password requests, and the home wireless list ("_INFO_GET_WLAN_LIST_",
// fetched on a worker). The card is read on a worker too. Results of workers reach the window
// on the main thread with the window as context: dropped once it is destroyed, ignored once it
// is closed. A request object replaced or left behind by the window has its callback cut first
// and is released on a worker (releasing it ends its transfers).
//
// Thread contract: main thread; nothing here waits for a worker.
#include <QMainWindow>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "LumoraClient/Preferences/PreferenceServices.h"
#include "platform/foundation/Notification.h"

class LMPreferencePage;
class QAction;
namespace Ui {
class LMProfileSetting;
}

class LMPerformance final : public QMainWindow {
    Q_OBJECT

  public:
    explicit LMPerformance(lumora::prefs::PreferenceServices services, QWidget* parent = nullptr);
    ~LMPerformance() override;

    // Shows the window on the page whose show message is `subPageName` (none for a text that
    // names no page), or on the basic page when it is empty.
    void showSelfWindow(const QString& subPageName = {});

    void showBasicSetting();
    void showAutoConnectSetting();
    void showDSLSetting();
    void showPassportSetting();
    void showPINSetting();
    void showWiFiAccountSetting();
    void showWirelessSetting();
    void showVPDNSetting();

    // The collect message of the page shown; empty when none.
    QString shouldUpdateViewId() const { return shouldUpdateViewId_; }
    // The show message of the page shown; empty when none.
    QString currentPage() const;
    // The page objects (tests).
    LMPreferencePage* page(const QString& showMessage) const;
    // The toolbar height and each page's height measured when the layout was loaded.
    int toolbarHeight() const { return toolbarHeight_; }

    // Observers and the WiFi results (public for tests).
    void updateSetting(const lumora::Notification& n);
    void networkListOfWLAN();
    void urlForKey(const lumora::Notification& n);
    void getWiFiPasswordCallback(const std::optional<QVariantMap>& result);
    void getWiFiAccountCallback(const std::optional<QVariantMap>& result);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Cut;
    void showPage(int row, bool collectLeaving = true);
    void switchSubView(const QString& showMessage, const QString& keyPath,
                       const QString& collectMessage);
    void setSubView(int row);
    void windowWillClose();
    void alert(const QString& message, const QString& informative, const QString& button,
               int style);
    std::unique_ptr<lumora::prefs::WiFiAccountRequest> newRequest(bool password,
                                                                  std::shared_ptr<Cut>& cut);
    // The account request for the card's IMSI (nullopt: no card or engine).
    void accountRequestFor(const std::optional<QString>& imsi);
    void log(const QString& line) const;

    lumora::prefs::PreferenceServices services_;
    std::unique_ptr<Ui::LMProfileSetting> ui_;
    std::vector<std::unique_ptr<LMPreferencePage>> pages_;  // by row of the page table
    std::vector<int> pageHeights_;
    int toolbarHeight_ = 0;
    int currentRow_ = -1;
    QString shouldUpdateViewId_;
    QString currentWiFiNumber_;
    QString subPageName_;
    bool closed_ = false;
    std::shared_ptr<Cut> accountCut_, passwordCut_;
    std::unique_ptr<lumora::prefs::WiFiAccountRequest> getWiFiAccountHelper_,
        getWiFiPasswordHelper_;
};
