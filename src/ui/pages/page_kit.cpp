// What the pages share in binding their widgets to the working layer.
#include "ui/pages/page_kit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <QGridLayout>
#include <QTreeView>

#include "ui/app_table.h"
#include "ui/app_widgets.h"
#include "ui/palette.h"
#include "features/app_icons.h"
#include "features/work_jobs.h"

namespace app {

void on_click(workflow::Jobs& jobs, QAbstractButton* button, std::function<void()> action) {
    QObject::connect(button, &QAbstractButton::clicked, button, jobs.guarded(std::move(action)));
}

void follow_icons(workflow::Jobs& jobs, workflow::AppIcons& icons, QTreeView* tree) {
    auto* model = app_table::model_of(tree);
    if (!model) return;
    const qreal ratio = tree->devicePixelRatioF();
    // What this table has decoded so far, by bundle ID, and of which bytes.
    struct Shown {
        std::map<QString, QByteArray> bytes;
        std::map<QString, QPixmap> pictures;
        QPixmap placeholder;
    };
    auto shown = std::make_shared<Shown>();
    shown->placeholder = app_table::placeholder_icon(ratio);
    model->set_icons({}, shown->placeholder);
    auto show = [&jobs, tree = QPointer<QTreeView>(tree), shown, ratio](const std::map<QString, QByteArray>& now) {
        if (now.size() < shown->bytes.size()) {
            // Another phone's pictures: none of the last one's stay.
            shown->bytes.clear();
            shown->pictures.clear();
            if (auto* m = tree ? app_table::model_of(tree) : nullptr) m->set_icons({}, shown->placeholder);
        }
        std::map<QString, QByteArray> fresh;
        for (const auto& [bundle, png] : now) {
            const auto known = shown->bytes.find(bundle);
            // The published pictures are shared, not copied: an unchanged one is the same bytes.
            if (known == shown->bytes.end() || known->second.constData() != png.constData()) fresh.emplace(bundle, png);
        }
        if (fresh.empty()) return;
        for (const auto& [bundle, png] : fresh) shown->bytes[bundle] = png;
        jobs.run([fresh, ratio] { return app_table::decode_icons(fresh, ratio); },
                 [tree, shown](std::optional<std::map<QString, QImage>> decoded, std::exception_ptr) {
                     auto* m = tree ? app_table::model_of(tree) : nullptr;
                     if (!decoded || !m) return;
                     for (auto& [bundle, image] : *decoded) shown->pictures[bundle] = QPixmap::fromImage(std::move(image));
                     m->set_icons(shown->pictures, shown->placeholder);
                 });
    };
    // The pictures already there when the page is built, then each change.
    show(icons.icons_var.get());
    follow(icons.icons_var, tree, std::move(show));
}

void follow_install_progress(workflow::Install& installs, QLabel* label, workflow::InstallOrigin origin) {
    follow(installs.progress_var, label, [&installs, label, origin](const QString& text) {
        const bool shown = !text.isEmpty() && installs.origin() == origin;
        label->setText(shown ? text : QString());
        label->setVisible(shown);
    });
}

NotedTable make_noted_table(QWidget* parent, const QString& table_name, const QString& accessible_name,
                            const QString& note_name, const QString& note_text) {
    auto* area = new QWidget(parent);
    auto* stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    QTreeView* table = app_table::make_app_tree(area, table_name, 4);
    table->setAccessibleName(accessible_name);
    stack->addWidget(table, 0, 0);
    QLabel* note = make_label(area, note_text, TEXT3, ui_fonts::font(11), note_name);
    note->setAlignment(Qt::AlignCenter);
    note->setContentsMargins(24, 0, 24, 0);
    keep_wrapped_height(note);
    stack->addWidget(note, 0, 0, Qt::AlignCenter);
    return {area, table, note};
}

BadgeLook badge_look(const workflow::LoginBadge& badge) {
    const auto look = [&](const char* words, const char* background, const char* color) {
        return BadgeLook{badge.text && !badge.text->isEmpty() ? *badge.text : QString(words), background, color};
    };
    switch (badge.state) {
        case workflow::SignIn::SignedIn: return look("вход выполнен", ACCENT_DARK, ACCENT_TEXT);
        case workflow::SignIn::Pending: return look("Проверяем Apple ID…", WARNING_BG, WARNING);
        case workflow::SignIn::SignedOut: break;
    }
    return look("не выполнен вход", FIELD, TEXT2);
}

QString badge_style(const BadgeLook& look, int radius_px, int padding_px) {
    return QString("background: %1; color: %2; border-radius: %3px; padding: 0 %4px;")
        .arg(look.background, look.color)
        .arg(radius_px)
        .arg(padding_px);
}

}  // namespace app
