// The library page: banner, search over the cloud records, the table and
// the action row.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app.h"
#include "app_table.h"
#include "app_widgets.h"
#include "ui_keys.h"
#include "ui_fonts.h"

namespace app {

// Builds the cloud library page from top to bottom and keeps its table in step with the search
// text. The build method creates the table, field and labels that the other two methods work on.
// _apply_cloud_filter reads cloud_apps_var and cloud_search_var, turns the matching indices back
// into rows, hands them to _replace_app_rows so that a selected app stays selected, and writes the
// count text to cloud_count_var. The clear button and Escape both lead to _clear_cloud_search,
// while download text and visibility arrive through subscriptions on library().
void App::_build_cloud_page(QWidget* area) {
    QWidget* content = _new_page(area, Page::Library, "Медиатека", "Облачные записи с iPhone и установка отсутствующих приложений по App ID");

    auto* banner = new QFrame(content);
    banner->setProperty("kind", "banner");
    auto* banner_row = new QHBoxLayout(banner);
    banner_row->setContentsMargins(12, 12, 12, 12);
    banner_row->setSpacing(0);
    auto* glyph = make_label(banner, "☁", ACCENT, ui_fonts::font(22));
    glyph->setFixedWidth(46);
    banner_row->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(make_label(banner, "Облачные приложения", TEXT, ui_fonts::font(16, true)));
    auto* explanation = make_label(banner,
                                   "iPhone показывает только сохранённые на нём облачные записи — это не полная история "
                                   "покупок. Если приложения нет ниже, установите его по ссылке или App ID.",
                                   TEXT2, ui_fonts::font(10));
    _register_wrap(explanation);
    texts->addWidget(explanation);
    banner_row->addLayout(texts, 1);
    banner_row->addSpacing(12);
    auto* open_apple = make_button(banner, "Открыть Apple ID", "banner", font_btn_bold, 135, 34, "open_apple_btn");
    // The button is also the context object of the connection, so Qt drops the connection when the
    // button is destroyed and the captured this is not called through it afterwards.
    QObject::connect(open_apple, &QPushButton::clicked, open_apple, _guarded([this] { _show_page(Page::AppleId); }));
    banner_row->addWidget(open_apple, 0, Qt::AlignVCenter);
    content->layout()->addWidget(banner);
    cloud_no_tool_note = make_label(content, STORE_NO_TOOL_TEXT, TEXT2, ui_fonts::font(11), "cloud_no_tool_note");
    cloud_no_tool_note->setWordWrap(true);
    cloud_no_tool_note->setContentsMargins(4, 10, 4, 0);
    cloud_no_tool_note->hide();
    content->layout()->addWidget(cloud_no_tool_note);
    // addSpacing belongs to the box layout, hence the cast. It is unchecked, so the page from
    // _new_page must really carry a QVBoxLayout.
    static_cast<QVBoxLayout*>(content->layout())->addSpacing(12);

    auto* body = _card(content, "Сохранено на этом iPhone",
                       "Tarvisk ищет все placeholder-записи iOS. Полностью удалённые записи добавляются по App ID.", true);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(8);
    cloud_search_entry = new QLineEdit(body);
    cloud_search_entry->setObjectName("cloud_search_entry");
    cloud_search_entry->setFixedHeight(38);
    cloud_search_entry->setFont(font);
    cloud_search_entry->setPlaceholderText("Поиск по названию, Bundle ID или версии…");
    search_row->addWidget(cloud_search_entry, 1);
    cloud_count_label = make_label(body, {}, TEXT3, ui_fonts::font(10), "cloud_count_label");
    // The fixed width keeps the search field from changing size as the count text grows or
    // shrinks.
    cloud_count_label->setFixedWidth(115);
    search_row->addWidget(cloud_count_label);
    auto* clear = make_button(body, "Очистить", "quiet", font_btn, 82, 38, "cloud_clear_btn");
    QObject::connect(clear, &QPushButton::clicked, clear, _guarded([this] { _clear_cloud_search(); }));
    search_row->addWidget(clear);
    column->addLayout(search_row);
    // The filter sits on the field alone, so Escape clears the search while the field receives the
    // keys, not from elsewhere on the page.
    cloud_search_entry->installEventFilter(new ui_keys::KeyAction(cloud_search_entry, Qt::Key_Escape,
                                                         _guarded([this] { _clear_cloud_search(); })));

    cloud_tree = app_table::make_app_tree(body, "cloud_tree", 4);
    column->addWidget(cloud_tree, 1);

    _cloud_actions = new QWidget(body);
    _cloud_actions->setObjectName("cloud_actions");
    auto* actions = new QHBoxLayout(_cloud_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    cloud_refresh_btn = make_button(_cloud_actions, "Обновить медиатеку", "secondary", font_btn, 170, 38, "cloud_refresh_btn");
    cloud_manual_btn =
        make_button(_cloud_actions, "Нет в списке? По App ID", "secondary", font_btn, 190, 38, "cloud_manual_btn");
    cloud_download_btn =
        make_button(_cloud_actions, "Скачать IPA на ПК", "secondary", font_btn_bold, 180, 38, "cloud_download_btn");
    cloud_install_btn =
        make_button(_cloud_actions, "Скачать и установить  →", "primary", font_btn_bold, 210, 38, "cloud_install_btn");
    actions->addWidget(cloud_refresh_btn);
    actions->addWidget(cloud_manual_btn);
    // The stretch takes the spare width: refresh and manual entry stay on the left, download and
    // install on the right.
    actions->addStretch(1);
    actions->addWidget(cloud_download_btn);
    actions->addWidget(cloud_install_btn);
    column->addWidget(_cloud_actions);

    // Under the buttons that start it: how far the download is, and a way to stop it.
    auto* download_row = new QWidget(body);
    download_row->setObjectName("cloud_download_row");
    auto* download_layout = new QHBoxLayout(download_row);
    download_layout->setContentsMargins(0, 0, 0, 0);
    download_layout->setSpacing(8);
    auto* download_label = make_label(download_row, {}, TEXT2, ui_fonts::font(11), "download_progress_label");
    download_label->setAccessibleName("Ход загрузки");
    download_layout->addWidget(download_label, 1);
    cancel_download_btn = make_button(download_row, "Отменить загрузку", "quiet", font_btn, 170, 32, "cancel_download_btn");
    QObject::connect(cancel_download_btn, &QPushButton::clicked, cancel_download_btn, _guarded([this] { library().cancel_download(); }));
    download_layout->addWidget(cancel_download_btn);
    // The label and the cancel button are children of this row, so hiding it takes both away. It
    // stays hidden until downloading_var reports true.
    download_row->hide();
    column->addWidget(download_row);
    // The subscription belongs to library(), not to the label, so it holds a QPointer. Once the
    // label is destroyed the pointer reads null and a later notification does nothing.
    library().download_text_var.subscribe([download_label = QPointer<QLabel>(download_label)](const QString& text) {
        if (download_label) download_label->setText(text);
    });
    library().downloading_var.subscribe([download_row = QPointer<QWidget>(download_row)](bool on) {
        if (download_row) download_row->setVisible(on);
    });
    auto* progress_label = make_label(body, {}, TEXT2, ui_fonts::font(11), "cloud_install_progress_label");
    progress_label->setAccessibleName("Ход установки");
    progress_label->hide();
    column->addWidget(progress_label);
    // The Library origin is what sets this label apart from the one on the install page, which is
    // registered with InstallOrigin::File.
    follow_install_progress(progress_label, workflow::InstallOrigin::Library);
}

void App::_apply_cloud_filter() {
    if (!cloud_tree || !cloud_count_label) return;
    std::vector<device::AppRow> shown;
    const auto& all = cloud_apps_var.get();
    // The folded rows are built on first use and then reused for each new search text. The indices
    // they return are applied to the current cloud_apps_var, so folded_cloud_rows_ has to be reset
    // whenever that list changes; otherwise an index could point at another app or past the end.
    if (!folded_cloud_rows_) folded_cloud_rows_ = std::make_unique<app_search::FoldedRows>(all);
    const auto indices = folded_cloud_rows_->matching(cloud_search_var.get());
    shown.reserve(indices.size());
    for (auto i : indices) shown.push_back(all[i]);
    const auto shown_count = shown.size();
    _replace_app_rows(cloud_tree, shown);
    // With 3 matches among 40 records the text reads "Показано: 3 из 40"; the total is the
    // unfiltered list.
    cloud_count_var.set(QString("Показано: %1 из %2").arg(shown_count).arg(all.size()));
}

// Pressing the clear button can move focus onto that button, so focus is put back in the field and
// the user can type the next search at once.
void App::_clear_cloud_search() {
    cloud_search_var.set(QString());
    if (cloud_search_entry) cloud_search_entry->setFocus();
}

}  // namespace app
