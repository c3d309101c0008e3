// Widget tests: an offscreen QApplication (QT_QPA_PLATFORM=offscreen unless set).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/testing/PrivateHome.h"

int main(int argc, char** argv) {
    const lumora::test::PrivateHome home;
    // QApplication picks its platform plugin while it is constructed, so the default must be in
    // the environment before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
