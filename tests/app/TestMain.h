// The application tests' main: QTEST_MAIN's set-up, and a wait at the end
// for the threads Qt started to be gone before the process exits.
//
// Qt starts its pool threads detached, so when QApplication's destructor has
// waited for them they may still be tearing down. The leak check that runs at
// exit in sanitizer builds stops every thread to scan it, and now and then
// crashed on one that was half gone; waiting until the process is down to the
// main thread again takes that race away.
#pragma once

#include <QTest>

#include <chrono>
#include <filesystem>
#include <thread>

namespace belvix::app::test {

inline int threadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// Returns once only the calling thread is left, or after two seconds.
inline void waitForOtherThreadsToExit() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(2);
    while (threadCount() > 1 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
}

}  // namespace belvix::app::test

#define BELVIX_QTEST_MAIN(TestObject)                                       \
    int main(int argc, char* argv[]) {                                      \
        const int status = [&] {                                            \
            QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
            QTEST_MAIN_SETUP()                                              \
            TestObject tc;                                                  \
            QTEST_SET_MAIN_SOURCE_PATH                                      \
            return QTest::qExec(&tc, argc, argv);                           \
        }();                                                                \
        belvix::app::test::waitForOtherThreadsToExit();                     \
        return status;                                                      \
    }
