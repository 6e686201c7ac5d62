// tarvisk-install-ipa UDID PACKAGE: one install through module device and
// the real plug-in, exactly as the window does it, printing each percentage.
#include <QCoreApplication>

#include <cstdio>

#include "device/device.h"
#include "device/device_loader.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvisk-install-ipa UDID PACKAGE\n");
        return 2;
    }
    auto phones = std::make_shared<device::Service>();
    if (auto failure = device_loader::load_default(*phones)) {
        std::fprintf(stderr, "%s\n", failure->toUtf8().constData());
        return 1;
    }
    try {
        auto connection = phones->connect(QString::fromLocal8Bit(argv[1]));
        device::install_ipa(*connection, argv[2], [](int percent) { std::printf("%d%%\n", percent); });
        std::puts("OK");
        return 0;
    } catch (const device::DeviceError& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
