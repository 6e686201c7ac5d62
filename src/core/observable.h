#pragma once
// A small observable value: the working layer's published state (status,
// the phone's lists, a finder's results, …). Every set() notifies, even with
// an equal value, so widgets and the sidebar follow each write. Window
// thread only.
//
// A value a class publishes is a Published<T, Owner>: everyone reads and
// follows it, only its owner sets it, so the window and the other features
// change it the way a user's action does, through the owner. Readable<T> is
// that read-only face; a Value<T> is one its holder sets (a page's own
// search text), kept private to it.
//
// Following a value always gives a Subscription: the listener hears each
// set() for as long as the subscription lives, and never after it is
// destroyed or reset, so a subscriber that goes takes its listener with it.
// A Qt object can hold it instead: subscribe(owner, …) ends the
// subscription with the owner.

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace observable {

namespace detail {
// A value's listeners, as a subscription sees them: it may outlive the value.
class Listeners {
public:
    virtual ~Listeners() = default;
    virtual void remove(std::size_t id) = 0;
};
}  // namespace detail

class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept
        : from_(std::move(other.from_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            from_ = std::move(other.from_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // The listener is not called again, also when this happens while the value notifies.
    void reset() {
        if (auto listeners = from_.lock()) listeners->remove(id_);
        from_.reset();
        id_ = 0;
    }
    bool active() const { return id_ != 0 && !from_.expired(); }

private:
    template <class T>
    friend class Readable;
    Subscription(std::weak_ptr<detail::Listeners> from, std::size_t id) : from_(std::move(from)), id_(id) {}

    std::weak_ptr<detail::Listeners> from_;
    std::size_t id_ = 0;
};

// Subscriptions that end together with their holder (a controller's, a window's).
class Subscriptions {
public:
    void add(Subscription subscription) { held_.push_back(std::move(subscription)); }
    Subscriptions& operator+=(Subscription subscription) {
        add(std::move(subscription));
        return *this;
    }
    void clear() { held_.clear(); }

private:
    std::vector<Subscription> held_;
};

// What a value shows to those who only read and follow it.
template <class T>
class Readable {
public:
    using Listener = std::function<void(const T&)>;

    Readable(const Readable&) = delete;
    Readable& operator=(const Readable&) = delete;

    const T& get() const { return value_; }

    // `listener` hears each later set() while the subscription lives.
    Subscription subscribe(Listener listener) const {
        const std::size_t id = ++listeners_->last_id;
        listeners_->entries.push_back({id, std::make_shared<Slot>(Slot{std::move(listener), true})});
        return Subscription(listeners_, id);
    }

    // The same for as long as `owner` lives: the subscription ends with it.
    void subscribe(QObject* owner, Listener listener) const {
        auto* holder = new Holder(owner);
        holder->subscription =
            subscribe([owner = QPointer<QObject>(owner), listener = std::move(listener)](const T& now) {
                if (owner) listener(now);
            });
    }

    // How many listeners hear the next set().
    std::size_t listener_count() const { return listeners_->entries.size(); }

protected:
    Readable() = default;
    explicit Readable(T initial) : value_(std::move(initial)) {}
    ~Readable() = default;

    void write(T value) {
        value_ = std::move(value);
        if (listeners_->entries.empty()) return;
        // A listener may subscribe, or end subscriptions (its own or
        // another's), while we notify: the ones present now are called, each
        // only while it is still subscribed.
        const auto now = listeners_->entries;
        for (const auto& entry : now)
            if (entry.slot->live) entry.slot->call(value_);
    }

private:
    struct Slot {
        Listener call;
        bool live;
    };
    struct Entry {
        std::size_t id;
        std::shared_ptr<Slot> slot;
    };
    struct Set final : detail::Listeners {
        std::vector<Entry> entries;
        std::size_t last_id = 0;
        void remove(std::size_t id) override {
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->id == id) {
                    it->slot->live = false;
                    entries.erase(it);
                    return;
                }
        }
    };
    // A child of the owner, so Qt ends it (and the subscription) with the owner.
    class Holder final : public QObject {
    public:
        explicit Holder(QObject* owner) : QObject(owner) {}
        Subscription subscription;
    };

    T value_{};
    std::shared_ptr<Set> listeners_ = std::make_shared<Set>();
};

// A value its holder sets.
template <class T>
class Value final : public Readable<T> {
public:
    Value() = default;
    explicit Value(T initial) : Readable<T>(std::move(initial)) {}
    void set(T value) { this->write(std::move(value)); }
};

// A value `Owner` publishes: read and followed by anyone, set by `Owner` alone.
template <class T, class Owner>
class Published final : public Readable<T> {
public:
    Published() = default;
    explicit Published(T initial) : Readable<T>(std::move(initial)) {}

private:
    friend Owner;
    void set(T value) { this->write(std::move(value)); }
};

}  // namespace observable
