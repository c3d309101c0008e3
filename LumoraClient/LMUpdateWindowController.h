#pragma once
// The update check and its window ("UpdateWindow": the checking view `_viewCheck` and the
// update view `_viewUpdate`).
//
// Entry points for the client shell (main thread):
// - defaultUpdateCheck(): made with the menu operation at start-up; from then on it follows
//   "NetEventNotifycationName" (any thread): 20 s after the machine comes on line it checks by
//   itself, at most once in six days ("checkTime.dat" in the data folder).
// - show(): the update command.
//
// The query ("UpdateUrl?pkg0=vlt_qxclient&ver0=<build>&ClientType=2") goes through the web
// interface queue (http or https; it carries no secret); only a missing "UpdateUrl" is a
// damaged installation. An update is offered with an http or https download address, which
// the download button opens in the browser: the client downloads and runs nothing itself. The
// description is shown as plain text.
//
// The window shows the last query's progress and answer, also when it is made after the
// answer came (an automatic check while no window was open); the update command queries again
// only when no query is kept, that is after the window last closed.
//
// "checkTime.dat" holds the local date of the last query, "M/d/yyyy", written (atomically,
// 0600) at every query whatever its outcome: the automatic check's rate limit. A date that
// cannot be read or lies in the future counts as no earlier check.
//
// Timers run on Clock::current() (MainTimer), so tests drive the 20 s on a FakeClock.
#include <QByteArray>
#include <QDate>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "LumoraClient/ClientServices.h"
#include "platform/foundation/Notification.h"

class LMHttpData;
namespace Ui {
class UpdateWindow;
}

namespace lumora {
class MainTimer;
class NotificationCenter;
}  // namespace lumora

class LMUpdateWindowController final : public QObject {
    Q_OBJECT

  public:
    static constexpr int kAutoCheckDelaySeconds = 20;
    static constexpr qint64 kCheckIntervalSeconds = 518400;  // six days

    // The process's checker on ClientServices::process() and the default notification centre;
    // created on the first call under a lock (call it first on the main thread).
    static LMUpdateWindowController& defaultUpdateCheck();

    LMUpdateWindowController(lumora::client::ClientServices services,
                             lumora::NotificationCenter& center, QObject* parent = nullptr);
    // Cuts off the completions of queries still under way; deletes the window.
    ~LMUpdateWindowController() override;

    void show();
    void checkUpdate();
    void autoCheck();
    // The query's completion (queue worker): handled on the main thread.
    void onHttpResult(const std::shared_ptr<LMHttpData>& record);
    // True when `answer` is an XML document (and the views were set for it).
    bool paramUpdateResult(const QByteArray& answer);
    void swichView(bool update);
    void notificationHandle(const lumora::Notification& n);

    void onCancelCheck();
    void onCancelDown();
    void onDownload();

    QDialog* window() const { return window_; }
    QString updateUrl() const { return updateUrl_; }
    QString versionDescription() const { return versionDescription_; }
    bool isCanceled() const { return isCanceled_; }
    bool autoCheckPending() const;

    // The date of a "checkTime.dat" text ("M/d/yyyy"); nullopt when it is not one.
    static std::optional<QDate> parseCheckDate(const QString& text);
    static QString checkDateText(const QDate& date);

  private:
    void ensureWindow();
    // The window's form; null while there is no window (never made, or deleted at quit).
    ::Ui::UpdateWindow* form() const;
    void setProgress(bool running);
    void setTip(const QString& text);
    void setCloseTitle(const QString& title);
    void handleResult(const std::shared_ptr<LMHttpData>& record);
    void windowWillClose();
    QString checkTimePath() const;
    QDateTime now() const;

    lumora::client::ClientServices services_;
    lumora::NotificationCenter& center_;
    QPointer<QDialog> window_;
    struct Ui;
    std::unique_ptr<Ui> ui_;
    lumora::MainTimer* timerAutoCheck_ = nullptr;
    lumora::MainTimer* timerSwitchView_ = nullptr;
    std::shared_ptr<LMHttpData> httpDataCheckUrl_;
    std::vector<std::weak_ptr<LMHttpData>> sent_;
    bool isCanceled_ = false;
    // What the checking view shows, kept for a window made later.
    bool progress_ = false;
    QString tip_ = QStringLiteral("正在检测更新,请稍候...");
    QString closeTitle_ = QStringLiteral("取消");
    QString updateUrl_;
    QString versionDescription_;
};
