#pragma once
// The traffic statistics pop-over: while the mouse is over a toolbar item of the main window,
// a small panel ("LMNetStatisticsView") 20 px from the window's left edge and 60 px below its
// top shows the current connection's bytes received and sent, their total and the connected
// time, refreshed every second (MainTimer on Clock::current()).
//
// Entry point for the client shell (main thread): after the main window is built,
//   new LMNetStatistics(toolbarItemView, toolbarItemView->rect(), currentNetInfo, window);
// where `currentNetInfo` reads the connection centre's current connection (its netInfo() and
// type). The pop-over appears in the item's top-level window; Enter and Leave of the item
// come from an event filter on it.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace lumora {
class MainTimer;
}

// What the current connection reports.
struct CurrentNetInfo {
    enum class Kind { NoConnection, Failed, Sample };
    Kind kind = Kind::NoConnection;
    int netType = -1;
    quint64 bytesIn = 0;
    quint64 bytesOut = 0;
    qint64 connectedSeconds = 0;
};
using CurrentNetInfoSource = std::function<CurrentNetInfo()>;

class LMNetStatisticsViewController final : public QObject {
    Q_OBJECT

  public:
    static constexpr int kLeft = 20;
    static constexpr int kTop = 60;

    explicit LMNetStatisticsViewController(CurrentNetInfoSource source, QObject* parent = nullptr);
    ~LMNetStatisticsViewController() override;

    // stop(), refreshNetInfo(), then the panel in `host` at (kLeft, kTop) and the 1 s timer.
    void start(QWidget* host);
    // The panel taken away, the timer stopped.
    void stop();
    void refreshNetInfo();
    bool isShown() const;

    // A byte count for people (ClientReplies.h's stringUnit).
    static QString stringUnit(quint64 bytes);
    // "%d时%d分%d秒" for the net types 31, 32, 3, 11 and 21 (the seconds taken as unsigned
    // 32-bit), "---" for any other.
    static QString timeText(int netType, qint64 connectedSeconds);

    QWidget* view() const { return view_.get(); }

  private:
    CurrentNetInfoSource source_;
    std::unique_ptr<QWidget> view_;
    QLabel* downloads_ = nullptr;
    QLabel* uploads_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* times_ = nullptr;
    lumora::MainTimer* timerRefresh_ = nullptr;
};

class LMNetStatistics final : public QObject {
    Q_OBJECT

  public:
    // Follows the mouse over `trackRect` of `view` (a zero rectangle: the whole view).
    LMNetStatistics(QWidget* view, QRect trackRect, CurrentNetInfoSource source,
                    QObject* parent = nullptr);
    ~LMNetStatistics() override;

    void mouseEntered();
    void mouseExited();
    // Null before the first entry.
    LMNetStatisticsViewController* viewController() const { return viewController_.get(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> view_;
    QRect trackRect_;
    CurrentNetInfoSource source_;
    std::unique_ptr<LMNetStatisticsViewController> viewController_;
};
