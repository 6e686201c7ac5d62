// What following a value costs after its followers came and went: the
// "Найти в App Store" dialog opened and closed 1,000 times as the library
// page opens it, then one answer of the finder that needs no search (its
// results, message and state set once each). Each closed dialog's
// subscriptions end with it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>

#include "ui/app.h"
#include "fakes/scripted_dialogs.h"
#include "ui/pages/store_search_dialog.h"

namespace {

void BM_finder_message_after_1000_dialogs(benchmark::State& state) {
    auto* window = new QMainWindow;
    {
        app::MainWindow app(window, std::make_shared<fakes::ScriptedDialogs>());
        auto& work = app.work();
        const ui_fonts::Fonts fonts;
        for (int i = 0; i < 1000; ++i) {
            auto* dialog = new app::StoreSearchDialog(window, work.finder(), work.library(), work.jobs(), fonts,
                                                      [](const store::FoundApp&) {}, [] {});
            delete dialog;
        }
        state.counters["listeners"] = static_cast<double>(work.finder().message_var.listener_count());
        int i = 0;
        // A number found at once and the emptied field: each sets the finder's values without a search.
        for (auto _ : state) work.finder().search(i++ % 2 ? "123456" : "");
    }
    delete window;
}
BENCHMARK(BM_finder_message_after_1000_dialogs)->Unit(benchmark::kMicrosecond);

}  // namespace
