// One entry for every test program: a Qt application object (widgets where
// the program links them), the C locale, then GoogleTest.
#include <gtest/gtest.h>

#include <QLocale>

#if __has_include(<QApplication>)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // Listing the tests (ctest's discovery) runs without ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
