// The library search per keystroke over 20,000 rows: the filter alone, and
// the whole keystroke through the window (filter, table reset, repaint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTreeView>

#include "ui/app.h"
#include "features/app_search.h"
#include "fakes/scripted_dialogs.h"
#include "phone_lists.h"

namespace {

constexpr int ROWS = 20000;

std::vector<device::AppRow> many_rows() {
    const char* words[] = {"Weather", "Погода", "Notes", "Straße", "Bank", "Maps", "Music", "Чат", "Photo", "Game"};
    std::vector<device::AppRow> rows;
    rows.reserve(ROWS);
    for (int i = 0; i < ROWS; ++i)
        rows.push_back({QString("%1 %2 Pro").arg(words[i % 10]).arg(i), QString("com.example.app%1").arg(i),
                        QString("%1.%2").arg(i % 17).arg(i % 5)});
    return rows;
}

void BM_filter_rows(benchmark::State& state) {
    const auto rows = many_rows();
    for (auto _ : state) benchmark::DoNotOptimize(app_search::filter_rows(rows, "WEA ther"));
}
BENCHMARK(BM_filter_rows)->Unit(benchmark::kMillisecond);

void BM_folded_rows_matching(benchmark::State& state) {
    const auto rows = many_rows();
    app_search::FoldedRows folded(rows);
    for (auto _ : state) benchmark::DoNotOptimize(folded.matching("WEA ther"));
}
BENCHMARK(BM_folded_rows_matching)->Unit(benchmark::kMillisecond);

void BM_apply_cloud_filter_keystroke(benchmark::State& state) {
    auto* window = new QMainWindow;
    {
        // A phone whose offloaded records are the many rows, read as the lists' refresh reads them.
        auto phone = std::make_shared<fakes::FakeDeviceBackend>();
        phone->phones.push_back({});
        phone->phones.front().serial = "UDID-A";
        app::Options options;
        options.devices = std::make_shared<device::Service>(phone);
        app::MainWindow app(window, std::make_shared<fakes::ScriptedDialogs>(), options);
        window->show();
        app.show_page(app::Page::Library);
        auto* search = window->findChild<QLineEdit*>("cloud_search_entry");
        auto* table = window->findChild<QTreeView*>("cloud_tree");
        app.work().devices().adopt({{"UDID-A", QString("iPhone")}});
        // Skipped, the loop below does not run.
        if (!test_support::lists_read(app.work(), phone->phones.front(), {}, test_support::listed(many_rows())))
            state.SkipWithError("the phone's lists did not come");
        QApplication::processEvents();
        const QString queries[] = {"w", "we", "wea", "weat", "weath", "weathe", "weather", ""};
        std::size_t i = 0;
        for (auto _ : state) {
            // As typed: the field's edit signal drives the filter.
            search->setText(queries[i++ % 8]);
            emit search->textEdited(search->text());
            table->viewport()->repaint();
        }
    }
    delete window;
}
BENCHMARK(BM_apply_cloud_filter_keystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
