#pragma once
// The scrolling container of every page: content at most a given width and
// centred, and wheel routing under the page switcher's control: over a
// table only the table moves, elsewhere the page; a hidden page reacts to
// nothing.

#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <optional>
#include <vector>

class QAbstractItemView;
class QScrollBar;
class QWheelEvent;

namespace ui_scroll {

inline constexpr int TABLE_ROWS_PER_NOTCH = 3;
inline constexpr int WHEEL_DELTA_PER_NOTCH = 120;
inline constexpr int PAGE_SIZE_HINT_WIDTH = 640;
inline constexpr int PAGE_SIZE_HINT_HEIGHT = 480;

struct Options {
    QString page_color;                       // empty: transparent
    QString backdrop_color = "#F3F7F4";       // what "transparent" stands for
    int corner_radius = 0;
    QString scrollbar_track_color;
    QString scrollbar_handle_color;
    QString scrollbar_handle_hover_color;
    int scroll_step = 48;
    std::optional<int> max_content_width;     // nullopt or 0: no maximum
};

// Builders put widgets into content(); the frame itself is what the page
// switcher places, hides and raises.
class VerticalScrollFrame : public QScrollArea {
    Q_OBJECT

public:
    explicit VerticalScrollFrame(QWidget* parent, Options options = {});

    QWidget* content() const { return content_; }
    void set_scroll_active(bool active);
    bool scroll_active() const { return scroll_active_; }
    int scroll_step() const { return scroll_step_; }
    // The widgets that carry a wheel handler now.
    std::vector<QObject*> wheel_bound() const;

    QString _resolve_color(const QString& color) const;
    static QAbstractItemView* _find_sibling_tree(QWidget* scrollbar);

    // Notches of one wheel event: negative up, positive down, never 0.
    static int notches_of(int delta);

    // A page takes the room the window gives it: its own wish would make
    // Qt measure every text of the content once more before the first frame.
    QSize sizeHint() const override { return {PAGE_SIZE_HINT_WIDTH, PAGE_SIZE_HINT_HEIGHT}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle_wheel(QWidget* watched, QWheelEvent* wheel);

    QWidget* holder_;
    QWidget* content_;
    Options options_;
    int scroll_step_;
    bool scroll_active_ = false;
    std::vector<QPointer<QObject>> wheel_bindings_;
};

}  // namespace ui_scroll
