#pragma once
// The signal button cell of the connect view: a tool button whose image carries 0 to 5 signal
// bars, taken from the strip "signal.png" (six frames of equal width, frame n showing n bars)
// and drawn at (28, 10) over the button's own image.
//
// The bar count may be set from any thread through the button's cell (a shared handle the
// signal monitor keeps): it is stored at once and the redraw runs on the main thread. The
// widget itself is main-thread only.
#include <QImage>
#include <QToolButton>
#include <atomic>
#include <memory>

#include "LumoraClient/LMMainInbox.h"

class LMSignalButton;

// What the signal monitor holds of a button: the bar count and a way to ask for a redraw,
// safe to use after the button has gone.
class SignalButtonCell {
  public:
    // Any thread: stores the bars (clamped to 0..5) and asks the button, if it still exists, to
    // redraw on the main thread.
    void setSignal(int bars);
    int Signal() const { return signal_.load(); }

  private:
    friend class LMSignalButton;
    std::atomic<int> signal_{0};
    LMMainInbox inbox_;
    LMSignalButton* button_ = nullptr;  // main thread only
};

class LMSignalButton final : public QToolButton {
    Q_OBJECT
  public:
    explicit LMSignalButton(QWidget* parent = nullptr);
    ~LMSignalButton() override;

    const std::shared_ptr<SignalButtonCell>& cell() const { return cell_; }
    void setSignal(int bars) { cell_->setSignal(bars); }
    int Signal() const { return cell_->Signal(); }

    // The button's own image (without bars).
    void setBaseImage(const QImage& image);
    // The image as drawn: the base with the strip's frame for the bar count at (28, 10).
    QImage composedImage() const;
    // The strip (default: "signal.png" of the resources).
    void setStrip(const QImage& strip);

  private:
    friend class SignalButtonCell;
    void refresh();

    std::shared_ptr<SignalButtonCell> cell_;
    QImage base_;
    QImage strip_;
    int shown_ = -1;
};
