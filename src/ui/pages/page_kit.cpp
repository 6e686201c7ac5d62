// What the pages share in binding their widgets to the working layer.
#include "ui/pages/page_kit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <set>

#include "ui/apps_table.h"
#include "ui/widgets.h"
#include "ui/palette.h"
#include "features/app_icons.h"
#include "features/work_jobs.h"

namespace app {

void on_click(workflow::Jobs& jobs, QAbstractButton* button, std::function<void()> action) {
    QObject::connect(button, &QAbstractButton::clicked, button, jobs.guarded(std::move(action)));
}

void follow_icons(workflow::Jobs& jobs, workflow::AppIcons& icons, QTreeView* tree) {
    auto* model = apps_table::model_of(tree);
    if (!model) return;
    const qreal ratio = tree->devicePixelRatioF();
    // What this table draws: the pictures of its own rows, decoded at the
    // size it draws them, and which picture each was made from. A picture's
    // bytes are read (from the folder, one at a time) only to be decoded.
    struct Shown {
        std::map<QString, std::uint64_t> serials;
        std::map<QString, QPixmap> pictures;
        QPixmap placeholder;
    };
    auto shown = std::make_shared<Shown>();
    shown->placeholder = apps_table::placeholder_icon(ratio);
    model->set_icons({}, shown->placeholder);
    auto show = [&jobs, tree = QPointer<QTreeView>(tree), shown, ratio](const std::map<QString, workflow::AppIcon>& now) {
        auto* m = tree ? apps_table::model_of(tree) : nullptr;
        if (!m) return;
        std::set<QString> rows;
        for (const auto& row : m->rows()) rows.insert(row.bundle_id);
        // A row gone, or a picture gone (another phone): its picture goes too.
        bool dropped = false;
        for (auto it = shown->serials.begin(); it != shown->serials.end();) {
            if (rows.count(it->first) && now.count(it->first)) {
                ++it;
                continue;
            }
            shown->pictures.erase(it->first);
            it = shown->serials.erase(it);
            dropped = true;
        }
        std::map<QString, workflow::AppIcon> fresh;
        for (const auto& bundle : rows) {
            const auto found = now.find(bundle);
            if (found == now.end()) continue;
            const auto known = shown->serials.find(bundle);
            if (known != shown->serials.end() && known->second == found->second.serial) continue;
            shown->serials[bundle] = found->second.serial;
            fresh.emplace(bundle, found->second);
        }
        if (dropped) m->set_icons(shown->pictures, shown->placeholder);
        if (fresh.empty()) return;
        jobs.run(
            [fresh, ratio] {
                std::map<QString, QImage> decoded;
                for (const auto& [bundle, icon] : fresh)
                    if (const auto bytes = workflow::icon_bytes(icon))
                        decoded.merge(apps_table::decode_icons({{bundle, *bytes}}, ratio));
                return decoded;
            },
            [tree, shown](std::optional<std::map<QString, QImage>> decoded, std::exception_ptr) {
                auto* m = tree ? apps_table::model_of(tree) : nullptr;
                if (!decoded || !m) return;
                for (auto& [bundle, image] : *decoded)
                    if (shown->serials.count(bundle)) shown->pictures[bundle] = QPixmap::fromImage(std::move(image));
                m->set_icons(shown->pictures, shown->placeholder);
            });
    };
    // The pictures already there when the page is built, then each change,
    // and the rows a new list brings.
    show(icons.icons_var.get());
    icons.icons_var.subscribe(tree, show);
    QObject::connect(model, &QAbstractItemModel::modelReset, tree, [show, &icons] { show(icons.icons_var.get()); });
}

void follow_install_progress(workflow::Install& installs, QLabel* label, workflow::InstallOrigin origin) {
    installs.progress_var.subscribe(label, [&installs, label, origin](const QString& text) {
        const bool shown = !text.isEmpty() && installs.origin() == origin;
        label->setText(shown ? text : QString());
        label->setVisible(shown);
    });
}

namespace {

// Where an app table and its note sit. The table takes the height it is
// given down to its last whole row, the few pixels left stay empty under
// it: a row cut at the bottom looks like the end of the list, and a wheel
// step over it seemed to skip a row. The note is centred over the table.
class WholeRowsArea final : public QWidget {
public:
    explicit WholeRowsArea(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void hold(QTreeView* table, QLabel* note) {
        table_ = table;
        note_ = note;
        place();
    }
    QSize sizeHint() const override { return table_ ? table_->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return table_ ? table_->minimumSize() : QSize(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }
    bool event(QEvent* event) override {
        // The note's text changed: its height may have.
        if (event->type() == QEvent::LayoutRequest) place();
        return QWidget::event(event);
    }

private:
    void place() {
        if (!table_) return;
        const int heading = table_->header()->height();
        const int shortest = table_->minimumHeight();
        const int rows = (height() - heading) / apps_table::ROW_HEIGHT_PX;
        const QRect table(0, 0, width(), std::max(shortest, heading + rows * apps_table::ROW_HEIGHT_PX));
        table_->setGeometry(table);
        if (!note_) return;
        const int note_width = std::min(table.width(), std::max(note_->sizeHint().width(), 0));
        const int note_height = note_->hasHeightForWidth() ? note_->heightForWidth(note_width) : note_->sizeHint().height();
        QRect note(0, 0, note_width, std::min(note_height, table.height()));
        note.moveCenter(table.center());
        note_->setGeometry(note);
    }

    QTreeView* table_ = nullptr;
    QLabel* note_ = nullptr;
};

}  // namespace

NotedTable make_noted_table(QWidget* parent, const QString& table_name, const QString& accessible_name,
                            const QString& note_name, const QString& note_text) {
    auto* area = new WholeRowsArea(parent);
    QTreeView* table = apps_table::make_app_tree(area, table_name, 4);
    table->setAccessibleName(accessible_name);
    QLabel* note = make_label(area, note_text, TEXT3, ui_fonts::font(11), note_name);
    note->setAlignment(Qt::AlignCenter);
    note->setContentsMargins(24, 0, 24, 0);
    keep_wrapped_height(note);
    area->hold(table, note);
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
