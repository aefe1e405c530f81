#include "base/threads/let_go_threads.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Widget tests run without a display unless one is asked for.
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DZ_TEST_USE_DISPLAY") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A thread let go by a test may still be in a sound library, and the
    // exit must not unload it under the thread.
    if (!LetGoThreads::wait(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        std::fputs("A thread let go at a shutdown was still running at the exit.\n", stderr);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
