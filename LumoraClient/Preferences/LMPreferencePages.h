#pragma once
// The eight pages of the preferences window. Each page is an object over its view in the
// window's layout ("LMProfileSetting"): it observes its show message (fills its controls from
// the dictionary that comes with it; an empty user info means none) and its collect message
// (builds a new dictionary from its controls and posts "_INFO_UPDATED_" with its key path).
//
// The rules that keep check boxes consistent with the fields run on signals that fire only on
// the user's action (textEdited, activated, clicked), so filling a page never runs them.
// Password and key fields are in password echo mode; their contents are never logged.
//
// Thread contract: main thread. The PIN page takes "DeviceNotificationName" from any thread and
// refreshes on the main thread; its card reads run on a worker and their results come back to
// the main thread while the page lives.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include "LumoraClient/Preferences/PreferenceServices.h"
#include "platform/foundation/Notification.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

class LMPreferencePage : public QObject {
    Q_OBJECT

  public:
    // Observes the two messages unless `observes` is false (the PIN page).
    LMPreferencePage(QWidget* view, QString showMessage, QString collectMessage, QString keyPath,
                     const lumora::prefs::PreferenceServices& services, bool observes = true);
    ~LMPreferencePage() override;

    QWidget* view() const { return view_; }
    const QString& showMessage() const { return showMessage_; }
    const QString& collectMessage() const { return collectMessage_; }
    const QString& keyPath() const { return keyPath_; }

    // The show message; `info` empty when it came without a dictionary.
    virtual void setDataForView(const QVariantMap& info) = 0;
    // The collect message.
    virtual void updateSetting() = 0;

  protected:
    template <class T>
    T* control(const char* name) const {
        return view_->template findChild<T*>(QString::fromLatin1(name));
    }
    void postUpdated(const QVariantMap& dictionary) const;
    const lumora::prefs::PreferenceServices& services_;

  private:
    QPointer<QWidget> view_;
    QString showMessage_, collectMessage_, keyPath_;
};

// Basic preferences ("Prefermence") and the login item.
class LMBasicSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMBasicSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;

  private:
    QCheckBox *autoLunchCB_, *keepWithoutAlarmCB_, *showWelcomeCB_, *receiveSystemMessageCB_;
    QButtonGroup* closeSettingM_;
    bool shownLoginItem_ = false;  // the login item's state when the page was shown
};

// Automatic connection ("NetworkProfile.AutomaticConnection"). Net types without a display
// name keep their places in the stored list but get no row; moving a row swaps it with the
// next shown row.
class LMAutoConnectSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMAutoConnectSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;
    void moveUp();
    void moveDown();
    // The display name of a net type; empty when it has none.
    static QString displayName(qint64 netType);

  private:
    void reload(int selectRow);
    QCheckBox* autoSwitchCB_;
    QButtonGroup* needRemind_;
    QListWidget* networkTable_;
    std::optional<QVariantList> networkListReference_;
    QList<int> rows_;  // row -> index in networkListReference_
};

// Wired PPPoE ("NetworkProfile.ADSL").
class LMDSLSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMDSLSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;
    void deleteInfo();

  private:
    QLineEdit *accountTF_, *passwordSTF_;
    QCheckBox *keepInfoCB_, *autoDialCB_;
};

// VPDN dial accounts ("NetworkProfile.VPDN"): parallel "Account" and "Password" lists.
class LMVPDNSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMVPDNSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;
    void deleteInfo();
    QStringList accountList() const { return accountList_; }

  private:
    int selectedIndex() const;
    void showPassword(int index);
    QComboBox* accountCb_;
    QLineEdit* passwordSTF_;
    QCheckBox *keepPasswordCB_, *activeCB_;
    QStringList accountList_, passwordList_;
};

// The WiFi hotspot account ("NetworkProfile.WiFi").
class LMWiFiAccountSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMWiFiAccountSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    ~LMWiFiAccountSetting() override;
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;
    void applyAccount();
    void applyPassword();
    void deleteInfo();
    void updateWiFiAccount(const lumora::Notification& n);
    void enableControls(bool enable);

  private:
    void selectProvince(const QString& name);
    QLineEdit *accountTF_, *passwordSTF_;
    QCheckBox *keepPasswordCB_, *activeInternationalRoamCB_, *dialAsDSLFormCB_;
    QComboBox* provinceCb_;
    QPushButton *buttonGetAccount_, *buttonGetPassword_;
};

// Campus or home wireless ("NetworkProfile.Wireless").
class LMWirelessSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMWirelessSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    ~LMWirelessSetting() override;
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;
    void deleteInfo();
    void refreshNetworkList();
    void networkListOfWLAN(const lumora::Notification& n);

  private:
    void rowSelected();
    QListWidget* networkListTV_;
    QLineEdit *wirelessPasswordSTF_, *accountTF_, *passwordSTF_;
    QCheckBox *keepPasswordCB_, *keepWirelessPasswordCB_;
    QProgressBar* indicatorPI_;
    QStringList networkList_;
    QString ssidOfRecord_, networkKey_, dslAccount_, dslPassword_, selectedNetwork_;
    bool filling_ = false;
};

// The operator accounts ("PassportProfile").
class LMPassportSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMPassportSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    void setDataForView(const QVariantMap& info) override;
    void updateSetting() override;
    void checkBoxState(QCheckBox* box);
    void deleteInfo();
    void registerPassport();
    void retrievePassport();
    void retrievePassword();
    void aboutPassport();
    QStringList accountList() const { return accountList_; }

  private:
    int selectedIndex() const;
    void accountChosen(int index);
    void accountTyped(const QString& text);
    void passwordTyped(const QString& text);
    QCheckBox *keepAccountCB_, *keepPasswordCB_, *autoLoginCB_;
    QComboBox* accountListCB_;
    QLineEdit* passwordSTF_;
    QStringList accountList_, passwordList_;
    bool haveLists_ = false;
    qint64 selected_ = -1;
    QSet<QString> loaded_, deleted_;  // accounts read at the first show / removed by the user
};

// The UIM card's PIN. Stores nothing. Every refresh disables the controls and reads the card on
// a worker; the controls follow the state read (the latest read only). The PIN dialogs are
// modal; the page refreshes after them when it is still there.
class LMPinSetting final : public LMPreferencePage {
    Q_OBJECT
  public:
    LMPinSetting(QWidget* view, const lumora::prefs::PreferenceServices& services);
    ~LMPinSetting() override;
    void setDataForView(const QVariantMap&) override {}
    void updateSetting() override {}
    void updatePinState();
    void enablePin(int segment);
    void modifyPINCode();
    void confirmPINCode();
    void unlockByPUKCode();
    // A card read has not come back yet.
    bool isReading() const { return pending_ > 0; }

  private:
    struct PinRead {
        bool ok = false;
        int state = 0;
        int mode = 0;
    };
    // `then` runs on the main thread with the state read and whether no later read began
    // meanwhile, unless the page went; without a data-card object nothing is read.
    void readPinState(std::function<void(const PinRead&, bool latest)> then);
    void showPinState(const PinRead& r);
    void disableControls();
    void runDialog(const std::function<void()>& dialog);
    quint64 reads_ = 0;
    int pending_ = 0;
    QWidget* usePinSc_;
    QButtonGroup* segments_;
    QPushButton *buttonModify_, *buttonVerify_, *buttonUnlock_;
};
