#pragma once
// The selector that a manual registration shows first: register with the card's number, or
// another way (the registration web page). Its modal run ends with exitCode(): 0 closed, 1
// register with the card's number, 2 another way.
//
// "Register with the card's number" first asks again whether the card is registered (through
// `fetch`, which answers later, up to 10 s on; the window's buttons stay disabled meanwhile); a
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
    // Called on the main thread; it starts the question and returns. `answer` is called once,
    // on the main thread (at once or later); the window ignores it once it is gone or hidden.
    using StateFetch = std::function<void(std::function<void(const CardState&)> answer)>;

    LMRegSelectorWindowController(StateFetch fetch, QString mailDomain, QWidget* parent = nullptr);
    ~LMRegSelectorWindowController() override;

    qint64 exitCode() const { return exitCode_; }

    void onUIMEvent();
    void onOtherEvent();
    // The fetch's answer.
    void onCardState(const CardState& state);
    // Closing ends the modal run with exitCode().
    void reject() override;

  private:
    std::unique_ptr<Ui::LMRegSelectorWindowController> ui_;
    StateFetch fetch_;
    QString mailDomain_;
    qint64 exitCode_ = kClosed;
    bool fetching_ = false;
};
