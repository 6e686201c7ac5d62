#include "ui/app.h"
#include "core/error_log.h"

int main(int argc, char** argv) {
    try {
        // Returns once every job is joined and every child ended: the
        // process then leaves through the destructors.
        return app::main(argc, argv);
    } catch (...) {
        error_log::exception("Необработанное исключение:", std::current_exception());
    }
    app::exit_process(1);
}
