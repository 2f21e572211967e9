#pragma once

#include <QBasicTimer>
#include <QWidget>

// A small indeterminate activity indicator: a ring of ticks whose brightest tick goes round while it
// animates.
class Spinner final : public QWidget {
    Q_OBJECT

  public:
    explicit Spinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

    QSize sizeHint() const override { return {16, 16}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    QBasicTimer timer_;
    int step_ = 0;
};
