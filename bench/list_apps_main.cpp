// tarvisk-list-apps UDID: the installed list through module device and the
// real plug-in, as the window reads it; prints the count (or the refusal)
// and the process's peak memory, for phones with very long lists.
#include <QCoreApplication>

#include <sys/resource.h>

#include <cstdio>

#include "device/device.h"
#include "device/device_loader.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvisk-list-apps UDID\n");
        return 2;
    }
    auto phones = std::make_shared<device::Service>();
    if (auto failure = device_loader::load_default(*phones)) {
        std::fprintf(stderr, "%s\n", failure->toUtf8().constData());
        return 1;
    }
    int status = 0;
    try {
        auto connection = phones->connect(QString::fromLocal8Bit(argv[1]));
        std::printf("apps: %zu\n", device::list_user_apps(*connection).size());
    } catch (const device::DeviceError& e) {
        std::printf("refused: %s\n", e.what());
        status = 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return status;
}
