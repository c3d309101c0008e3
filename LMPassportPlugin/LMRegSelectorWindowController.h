#pragma once
// The selector that a manual registration shows first: register with the card's number, or
// another way (the registration web page). Its modal run ends with exitCode(): 0 closed, 1
// register with the card's number, 2 another way.
//
// "Register with the card's number" first asks again whether the card is registered (through
// `fetch`, a call of up to 10 s that the window waits for with its buttons disabled); a
// registered card gets an alert sheet with its account and the window stays open.
//
// Main thread only; run it with Prompter::current().runModal().
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

namespace Ui {
class LMRegSelectorWindowController;
}

class LMRegSelectorWindowController final : public QDialog {
    Q_OBJECT

  public:
    static constexpr qint64 kClosed = 0;
    static constexpr qint64 kRegisterWithCard = 1;
    static constexpr qint64 kOtherWay = 2;

    struct CardState {
        bool registered = false;
        QString mobile;
    };
    // Runs on the main thread and may wait in a nested loop; it must not touch the window.
    using StateFetch = std::function<CardState()>;

    LMRegSelectorWindowController(StateFetch fetch, QString mailDomain, QWidget* parent = nullptr);
    ~LMRegSelectorWindowController() override;

    qint64 exitCode() const { return exitCode_; }

    void onUIMEvent();
    void onOtherEvent();
    // Closing ends the modal run with exitCode().
    void reject() override;

  private:
    std::unique_ptr<Ui::LMRegSelectorWindowController> ui_;
    StateFetch fetch_;
    QString mailDomain_;
    qint64 exitCode_ = kClosed;
    bool fetching_ = false;
};
