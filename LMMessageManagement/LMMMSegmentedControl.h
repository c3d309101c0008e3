#pragma once
// Two buttons side by side that act as one control with two segments (the history view's
// page guide: 0 the earlier page, 1 the later one). Each segment is enabled on its own; a click
// on an enabled segment emits segmentClicked. The buttons are named "segment0" and "segment1".
#include <QWidget>

class QToolButton;

class LMMMSegmentedControl : public QWidget {
    Q_OBJECT
  public:
    explicit LMMMSegmentedControl(QWidget* parent = nullptr);

    void setEnabledForSegment(bool enabled, int segment);
    bool isEnabledForSegment(int segment) const;
    // The segment clicked last; -1 before the first click.
    int selectedSegment() const { return selected_; }
    QToolButton* button(int segment) const;

  Q_SIGNALS:
    void segmentClicked(int segment);

  private:
    QToolButton* buttons_[2];
    int selected_ = -1;
};
