// The floor of the client's start-up figure: a Qt Widgets program that shows one window and
// prints "painted <CLOCK_MONOTONIC ns> <VmHWM KiB>" after its first paint, then leaves.
#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <cstdio>

#include "bench/figures/Figures.h"

namespace {

class PaintProbe final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Once the paint has been done, on the loop's next pass.
            QTimer::singleShot(0, [] {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::printf("painted %lld %ld\n",
                            static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec,
                            benchfig::selfPeakRssKiB());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("窗口"));
    window.resize(560, 420);
    PaintProbe probe;
    window.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
