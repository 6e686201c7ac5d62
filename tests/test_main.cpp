// One entry for every test program: a Qt application object (widgets where
// the program links them), the C locale, then GoogleTest.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>

#if __has_include(<QApplication>)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstring>

#if defined(TARVISK_CHILD_KEEPER)
#include "core/process_runner.h"
#endif

// The sanitizers' settings for every test program, and so for the children
// it starts, which inherit them: they are the program's own, not ctest's.
extern "C" {
__attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=1"; }
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
// Leaks inside system libraries the program does not own (tests/lsan.supp).
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The suites that run twice say which device library through an argument.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--tarvisk-device-plugin=wire") == 0) qputenv("TARVISK_TEST_DEVICE_PLUGIN", "wire");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#if !defined(_WIN32)
    // A home of its own, gone with the program: nothing a test writes without
    // naming its folder (the animations preference, say) reaches the data
    // folder of whoever runs the tests, nor the next run's window.
    QTemporaryDir home;
    if (home.isValid()) qputenv("HOME", home.path().toLocal8Bit());
#endif
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    QLocale::setDefault(QLocale::c());
    TestApplication application(argc, argv);
#if defined(TARVISK_CHILD_KEEPER)
    // Children are started as the program starts them.
    process_runner::use_keeper(TARVISK_CHILD_KEEPER);
#endif
    return RUN_ALL_TESTS();
}
