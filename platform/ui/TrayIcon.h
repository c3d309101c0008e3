#pragma once
// The client's presence on the desktop in place of a dock tile: an icon with a painted badge
// (a count), a menu and a click. The Qt backend shows a system tray icon when the desktop has
// a tray and always sets the application's window icon, badge included; the scripted backend
// records what it was given and lets a test click it.
//
// Main thread only. TrayIcon::create() gives the installed backend (the Qt one by default).
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;

namespace lumora::ui {

// `icon` with `badge` painted in its top right corner: a red rounded label with white text,
// about 40 % of the icon's height; an empty badge gives the icon unchanged.
QImage paintBadge(const QImage& icon, const QString& badge);

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    using Factory = std::function<std::unique_ptr<TrayIcon>()>;
    // A new tray icon of the installed backend (default: the Qt backend).
    static std::unique_ptr<TrayIcon> create();
    // An empty factory restores the Qt backend.
    static void installFactory(Factory factory);

    ~TrayIcon() override;

    // Whether the desktop shows tray icons at all (the window icon is set either way).
    virtual bool isAvailable() const = 0;

    void setIcon(const QImage& icon);
    void setBadge(const QString& badge);
    void setToolTip(const QString& text);
    // The picture as shown: the icon with the badge painted in.
    QImage icon() const { return paintBadge(icon_, badge_); }
    // The icon as given, without the badge.
    QImage plainIcon() const { return icon_; }
    QString badge() const { return badge_; }
    QString toolTip() const { return toolTip_; }

    // The menu shown on the icon's context click; not owned.
    virtual void setMenu(QMenu* menu) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;

  Q_SIGNALS:
    // The user clicked the icon (the counterpart of a click on a dock icon).
    void clicked();

  protected:
    TrayIcon() = default;
    // The composed icon or the tool tip changed.
    virtual void refresh() = 0;

  private:
    QImage icon_;
    QString badge_;
    QString toolTip_;
};

class ScriptedTrayIcon final : public TrayIcon {
    Q_OBJECT
  public:
    explicit ScriptedTrayIcon(bool available = true) : available_(available) {}
    bool isAvailable() const override { return available_; }
    void setMenu(QMenu* menu) override { menu_ = menu; }
    void show() override { visible_ = true; }
    void hide() override { visible_ = false; }
    QMenu* menu() const { return menu_; }
    bool isVisible() const { return visible_; }
    int refreshes() const { return refreshes_; }
    void click() { Q_EMIT clicked(); }

  protected:
    void refresh() override { ++refreshes_; }

  private:
    bool available_;
    QMenu* menu_ = nullptr;
    bool visible_ = false;
    int refreshes_ = 0;
};

}  // namespace lumora::ui
