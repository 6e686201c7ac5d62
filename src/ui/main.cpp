#include "ui/app.h"
#include "core/error_log.h"

int main(int argc, char** argv) {
    int status = 1;
    try {
        status = app::main(argc, argv);
    } catch (...) {
        error_log::exception("Необработанное исключение:", std::current_exception());
    }
    app::exit_process(status);
}
