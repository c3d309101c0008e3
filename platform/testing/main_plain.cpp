/*
 * Runs the linked GoogleTest and GoogleMock tests inside a private home.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/PrivateHome.h"

int main(int argc, char** argv) {
    const lumora::test::PrivateHome home;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
