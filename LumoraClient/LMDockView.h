#pragma once
// The dock tile: the client's icon, in colour while the machine is on line and grey
// otherwise, with a small mark of the current kind of access in its lower right corner. The
// tile is painted into the tray icon (platform/ui/TrayIcon.h, which adds the pop-up badge).
//
// Entry points for the client shell (main thread):
// - one LMDockView made at start-up (it then follows "NetEventNotifycationName" from any
//   thread), given the tray icon with setTrayIcon();
// - resetDockView() from the connecting view and the disconnect operation.
//
// Access marks: 3 "lu_LAN", 11 "lu_Wireless", 21 "lu_WiFi", 31 "lu_1X", 32 "lu_3G" (images of
// platform/ui/art); any other type shows none. The icon is "icon".
#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/foundation/Notification.h"
#include "platform/ui/TrayIcon.h"

class QLabel;
class QWidget;

namespace lumora {
class NotificationCenter;
}

// `image` with every pixel's red, green and blue replaced by 0.3 R + 0.59 G + 0.11 B
// (truncated), alpha kept; a null image for a null one.
QImage grayImage(const QImage& image);

class LMDockView final : public QObject {
    Q_OBJECT

  public:
    using LogSink = std::function<void(const QString& line)>;

    // Loads the view "LMDockStateView" (grey icon, no mark) and observes `center`; `log`
    // receives the lines for "Lumora.log".
    explicit LMDockView(lumora::NotificationCenter& center, LogSink log = {},
                        QObject* parent = nullptr);
    ~LMDockView() override;

    void setTrayIcon(lumora::ui::TrayIcon* tray);

    void onNetState(int state, int netType);
    void resetDockView() { onNetState(0, -1); }
    // "NetEventNotifycationName" ("NetState", "NetType"); any thread.
    void netEventNotificationName(const lumora::Notification& n);

    // The view: `_lumoraImage` and `_netTypeImage` (hidden without a mark).
    QWidget* view() const { return view_.get(); }
    // The tile as painted into the tray icon.
    QImage tileImage() const { return tile_; }
    // The access mark's image name for a net type; empty for none.
    static QString netTypeImageName(int netType);

  private:
    lumora::NotificationCenter& center_;
    LogSink log_;
    std::unique_ptr<QWidget> view_;
    QLabel* lumoraImage_ = nullptr;
    QLabel* netTypeImage_ = nullptr;
    QImage tile_;
    QPointer<lumora::ui::TrayIcon> tray_;
};
