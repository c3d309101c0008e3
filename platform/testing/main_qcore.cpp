// Tests of code that needs a QCoreApplication on the main thread (notifications, queues,
// main-thread hand-over). The tests run on the main thread; they spin the event loop
// themselves when they wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/testing/PrivateHome.h"

int main(int argc, char** argv) {
    const lumora::test::PrivateHome home;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
