#pragma once
// The service agreement shown before a registration. Its modal run ends with exitCode(): 1
// agreed, 0 rejected or closed. Agree is enabled only while the agreement box is ticked; the
// never-ask box (shown only with setShowNeverTip(true)) reports its state at once.
//
// The agreement text is the plug-in's "license.txt" (UTF-16 with a byte order mark; without
// one, big-endian); a missing or unreadable file leaves the layout's text.
//
// Main thread only; run it with Prompter::current().runModal().
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class LMLicenseWindowController;
}

class LMLicenseWindowController final : public QDialog {
    Q_OBJECT

  public:
    static constexpr qint64 kRejected = 0;
    static constexpr qint64 kAgreed = 1;

    // `onNeverTip` receives the never-ask box's state each time it is clicked.
    LMLicenseWindowController(const QString& mobile, const QString& licensePath,
                              std::function<void(bool)> onNeverTip, QWidget* parent = nullptr);
    ~LMLicenseWindowController() override;

    // Hidden unless set; set before the window is shown.
    void setShowNeverTip(bool show);
    bool showNeverTip() const { return showNeverTip_; }
    qint64 exitCode() const { return exitCode_; }

    void onAgreeOrRejectEvent(bool ticked);
    void onNeverTip(bool ticked);
    void onAgreeEvent();
    void onRejectEvent();
    // Closing ends the modal run with exitCode().
    void reject() override;

    // The text of a "license.txt" file's bytes; nullopt when they are not UTF-16.
    static std::optional<QString> licenseText(const QByteArray& bytes);

  private:
    std::unique_ptr<Ui::LMLicenseWindowController> ui_;
    std::function<void(bool)> onNeverTip_;
    bool showNeverTip_ = false;
    qint64 exitCode_ = kRejected;
};
