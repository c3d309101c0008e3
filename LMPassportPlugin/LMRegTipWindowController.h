#pragma once
// The registration's tip window: a title (the window's) and one text, closed with OK. Its modal
// run always ends with 1.
//
// Main thread only; run it with Prompter::current().runModal().
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class LMRegTipWindowController;
}

class LMRegTipWindowController final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kExitCode = 1;

    // Two empty texts.
    explicit LMRegTipWindowController(QWidget* parent = nullptr);
    LMRegTipWindowController(const QString& titleString, const QString& tipString,
                             QWidget* parent = nullptr);
    ~LMRegTipWindowController() override;

    QString titleString() const { return titleString_; }
    QString tipString() const { return tipString_; }

    // Closing in any way ends the modal run with kExitCode.
    void reject() override;

  private:
    std::unique_ptr<Ui::LMRegTipWindowController> ui_;
    QString titleString_;
    QString tipString_;
};
