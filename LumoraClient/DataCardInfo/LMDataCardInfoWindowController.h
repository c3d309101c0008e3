#pragma once
// The data-card information window ("LMDataCardInfoWindowController"): the card's IMSI,
// model and manufacturer, the SMS places of its device memory, and its phone number as the
// operator's registration check reports it; from here the user opens the package
// information or registers the card's number as an account.
//
// Entry point for the client shell (the menu operation, main thread): a new controller per
// request, showDataCardWindow(); once windowClosed() is emitted the owner deletes it with
// deleteLater() (never from inside the signal).
//
// The card is read on a worker thread (the card may take its time); the results and the
// check's answer reach the window on the main thread, and nothing reaches it after it was
// closed or destroyed. A failed read leaves the layout's texts. Without a loaded card nothing
// is read and no check is made.
//
// Main thread only; nothing here waits for a worker (a controller destroyed during a read
// leaves the read to end on its own).
#include <QColor>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <utility>
#include <vector>

#include "LumoraClient/ClientServices.h"

class LMAutoRegPassport;

// A text with coloured stretches, shown as rich text.
struct AttributedText {
    QString text;
    std::vector<std::pair<std::pair<qsizetype, qsizetype>, QColor>> colours;  // (start, length)
    QString toHtml() const;
};

class LMDataCardInfoWindowController final : public QObject {
    Q_OBJECT

  public:
    // Loads the layout (the window stays hidden).
    explicit LMDataCardInfoWindowController(lumora::client::ClientServices services,
                                            QObject* parent = nullptr);
    // Cuts the reads and the check off and deletes the window.
    ~LMDataCardInfoWindowController() override;

    // Shows the window; the first time, windowDidLoad() reads the card.
    void showDataCardWindow();
    void windowDidLoad();

    void onViewDetail();
    void onAutoReg();
    // The check's result: "Result" 0 and a non-empty "Value" show the number and the
    // registration button; otherwise "Description" replaces "正在获取...".
    void getAccountCallback(const QVariantMap& result);

    // Colours what lies between `begin` and the next `end` after it (found without letter
    // case); false when either is missing or nothing lies between them.
    static bool setForeColorWithString(AttributedText& text, const QString& begin,
                                       const QString& end, const QColor& colour);

    QDialog* window() const { return window_; }
    std::shared_ptr<LMAutoRegPassport> autoRegPassport() const { return autoRegPassport_; }
    // The card reads (and the check's start) have finished.
    bool readsDone() const;

  Q_SIGNALS:
    void windowClosed();

  private:
    struct Reading;
    struct Ui;
    void applyReading(const Reading& reading);
    void windowWillClose();

    lumora::client::ClientServices services_;
    QPointer<QDialog> window_;
    std::unique_ptr<Ui> ui_;
    std::shared_ptr<LMAutoRegPassport> autoRegPassport_;
    std::unique_ptr<QObject> resultContext_;  // main-thread hand-overs die with it
    bool closed_ = false;
    bool loaded_ = false;
    bool reading_ = false;
};
